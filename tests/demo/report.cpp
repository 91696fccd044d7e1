// A scenario's run and everything a person reads about it.
#include <chrono>
#include <cstdio>

#include "demo.h"

namespace demo {

namespace {

const char kProgressFile[] = "/tmp/update.progress";

// Writes each line of `text` indented.
void Indent(std::ostream &out, const std::string &text, const std::string &indent)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out << indent << text.substr(start, end - start) << "\n";
        start = end + 1;
    }
}

// Size and CRC of a file's bytes ("-" when there was none), in a fixed width.
std::string Facts(const std::string *bytes)
{
    char buf[48];
    if (bytes == nullptr) {
        snprintf(buf, sizeof buf, "%-23s", "-");
    } else {
        const double size = static_cast<double>(bytes->size());
        char amount[16];
        if (bytes->size() < 10240)
            snprintf(amount, sizeof amount, "%zu B", bytes->size());
        else if (bytes->size() < (10u << 20))
            snprintf(amount, sizeof amount, "%.1f KiB", size / 1024);
        else
            snprintf(amount, sizeof amount, "%.1f MiB", size / (1 << 20));
        snprintf(buf, sizeof buf, "%10s crc %08x", amount, bed::Cksum(*bytes));
    }
    return buf;
}

// One place before and after the run.
void PrintPlace(std::ostream &out, const std::string &heading, const Files &before, const Files &after,
                const std::string &quiet = "")
{
    out << "-- " << heading << "\n";
    const std::vector<Change> changes = Compare(before, after, quiet);
    size_t width = 4;
    for (const Change &c : changes)
        width = std::max(width, c.path.size());
    if (!changes.empty()) {
        char columns[64];
        snprintf(columns, sizeof columns, "%-23s  %s", "before", "after");
        out << "   file" << std::string(width - 4, ' ') << "  " << columns << "\n";
    }
    bool same = true;
    for (const Change &c : changes) {
        out << "   " << c.path << std::string(width - c.path.size(), ' ') << "  " << Facts(c.before) << "  "
            << Facts(c.after) << "  " << c.mark << "\n";
        same = same && c.mark == "as before";
    }
    size_t hidden = 0;
    for (const auto &[path, bytes] : before)
        if (!quiet.empty() && path.starts_with(quiet) && after.count(path) && after.at(path) == bytes)
            hidden++;
    if (hidden > 0)
        out << "   " << quiet << ": " << hidden << " more files of the patch, as before\n";
    if (changes.empty() && hidden == 0)
        out << "   (no files)\n";
    else if (same)
        out << "   every file as before, byte for byte\n";
}

std::string Seconds(std::chrono::steady_clock::duration d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Writes a line over the last one of a terminal.
void Overwrite(std::ostream &out, std::string line, size_t width)
{
    if (width > 1 && line.size() > width - 1)
        line.resize(width - 1);
    out << '\r' << line << "\033[K" << std::flush;
}

}  // namespace

Shown RunScenario(const Scenario &scenario, std::ostream *live, size_t width)
{
    Shown shown;
    Setting &s = shown.setting;
    s.app = std::make_unique<bed::Appliance>();
    s.run.timeout_s = 120;
    scenario.prepare(s);
    shown.before = Look(*s.app, s.upgrade_dir);

    bed::RunOptions run = s.run;
    const auto start = std::chrono::steady_clock::now();
    auto polled = start - std::chrono::seconds(1);
    std::optional<Progress> seen;
    std::string line;
    const std::string path = s.app->Path(kProgressFile);
    if (live != nullptr) {
        // As the appliance's interface reads it: a regular file, polled.
        run.progress = bed::RunOptions::kFile;
        run.watch = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - polled < std::chrono::milliseconds(100))
                return;
            polled = now;
            if (std::optional<Progress> p = ReadProgressFile(path))
                seen = p;
            std::string next =
                (seen ? ProgressLine(*seen) : "waiting for the first progress text") + "  " + Seconds(now - start);
            if (next != line)
                Overwrite(*live, line = next, width);
        };
    }
    shown.result = s.app->Run(run);
    if (live != nullptr) {
        std::optional<Progress> last = ParseProgress(shown.result.progress_file);
        Overwrite(*live,
                  (last ? ProgressLine(*last) : "no progress text") + "  " +
                      Seconds(std::chrono::steady_clock::now() - start),
                  width);
        *live << "\n";
    }
    shown.after = Look(*s.app, s.upgrade_dir);
    return shown;
}

void PrintHeader(std::ostream &out, const Scenario &scenario, bool live)
{
    out << "== Scenario \"" << scenario.name << "\": " << scenario.title << "\n";
    Indent(out, scenario.story, "   ");
    out << "\n== Progress (" << kProgressFile
        << (live ? ", read as the appliance's interface reads it)\n" : ", every value written, in order)\n")
        << std::flush;
}

void PrintReport(std::ostream &out, const Shown &shown)
{
    const bed::Result &r = shown.result;
    const Setting &s = shown.setting;
    for (const std::string &p : r.progress) {
        std::optional<Progress> value = ParseProgress(p + ":");
        out << "   " << p << std::string(p.size() < 7 ? 7 - p.size() : 1, ' ') << (value ? StepOf(*value) : "") << "\n";
    }

    out << "\n== System log (priority, message)\n";
    static const char *kLevels[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    for (const bed::LogLine &l : r.syslog) {
        const char *level = l.priority >= 0 && l.priority < 8 ? kLevels[l.priority] : "?";
        out << "   " << level << std::string(8 - std::string(level).size(), ' ') << l.message << "\n";
    }

    out << "\n== Update log (/var/log/qiraupdate.log)\n";
    for (const std::string &line : bed::UpdateLogTexts(s.app->Read("/var/log/qiraupdate.log")))
        out << "   " << line << "\n";

    out << "\n== Message for the user (/tmp/update.message)\n";
    const std::string message = s.app->MessageFile();
    out << (message.empty() ? std::string("   (none)\n") : "   " + message);
    if (!message.empty() && message.back() != '\n')
        out << "\n";

    out << "\n== What the run changed (size and cksum CRC of each file)\n";
    PrintPlace(out, "second boot partition /dev/qiraboot2", shown.before.boot2, shown.after.boot2);
    PrintPlace(out, "first boot partition /dev/qiraboot1", shown.before.boot1, shown.after.boot1);
    std::string patch_dir = s.patch_dir;
    if (patch_dir.starts_with(s.upgrade_dir + "/"))
        patch_dir = patch_dir.substr(s.upgrade_dir.size() + 1) + "/";
    else
        patch_dir.clear();
    // The patch directory is listed only where it changed: the bed puts the
    // updater's own file there when the run starts.
    PrintPlace(out, "upgrade directory " + s.upgrade_dir, shown.before.upgrade, shown.after.upgrade, patch_dir);

    out << "\n== Outcome\n";
    if (!r.exited) {
        out << "   the updater was killed by signal " << r.signal << (r.timed_out ? " (it ran out of time)" : "")
            << "\n";
        return;
    }
    const std::string last = r.progress.empty() ? r.progress_file : r.progress.back() + ":";
    std::optional<Progress> p = ParseProgress(last);
    char head[96];
    snprintf(head, sizeof head, "   exit status %d, progress file \"%c:%d\"\n", r.status, p ? p->stage : '?',
             p ? p->value : 0);
    out << head;
    const Outcome o = Explain(r.status, p, r.Log());
    out << "   what failed:        " << o.failed << "\n";
    if (!o.boot.empty()) {
        out << "   boot partitions:    " << o.boot << "\n";
        out << "   backup qirab@ckup:  " << o.backup << "\n";
        out << "   staged archives:    " << o.staged << "\n";
    }
    if (!o.note.empty())
        out << "   note:               " << o.note << "\n";
}

}  // namespace demo
