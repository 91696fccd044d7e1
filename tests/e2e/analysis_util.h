// Helpers of the end-to-end tests of the analysis and the disk check: the
// system log without the updater's source lines, recorders in front of the
// root's own mount tools, mounts made by the driver before a run, and the
// system installed on the appliance's disk.
#ifndef TESTS_E2E_ANALYSIS_UTIL_H
#define TESTS_E2E_ANALYSIS_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "bed.h"

namespace analysis {

using Lines_t = std::vector<std::string>;
using ArgList = std::vector<std::vector<std::string>>;

// Log texts that many of these tests expect.
inline constexpr char kStart[] = "Start of the updater...";
inline constexpr char kNcq[] = "Disable NCQ done";
inline constexpr char kDiskUnreadable[] = "fail to read company in /tmpRoot//etc.defaults/qirainfo.conf";

// The digits at `pos` of `text`; "" when there are none.
inline std::string DigitsAt(const std::string &text, size_t pos)
{
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        end++;
    return text.substr(pos, end - pos);
}

// The messages of a run, in order, with the "updater.c:<line> " of the
// updater's own lines taken off. The errno text that follows the analysis
// failure line depends on the C library's last call: it reads "<errno>".
inline std::vector<std::string> Lines(const bed::Result &r)
{
    static const std::string kSource = "updater.c:";
    static const std::string kAnalyze = "fail to analyze, error = ";
    std::vector<std::string> lines;
    for (std::string line : r.Messages()) {
        if (line.rfind(kSource, 0) == 0) {
            std::string digits = DigitsAt(line, kSource.size());
            if (!digits.empty() && line.size() > kSource.size() + digits.size() &&
                line[kSource.size() + digits.size()] == ' ')
                line.erase(0, kSource.size() + digits.size() + 1);
        }
        if (line.rfind(kAnalyze, 0) == 0) {
            size_t comma = line.find(", ", kAnalyze.size());
            if (comma != std::string::npos)
                line = line.substr(0, comma) + ", <errno>";
        }
        lines.push_back(line);
    }
    return lines;
}

// Puts a recorder in front of one of the root's own programs (/usr/bin/NAME,
// reached as /bin/NAME): each call is recorded like a stand-in's, takes the
// outcome planned with Appliance::Plan(NAME, ...) or with KillWithShell, and
// otherwise runs the real program with the same arguments.
inline void Record(bed::Appliance &app, const std::string &name)
{
    const std::string real = "/usr/lib/bed/real/" + name;
    if (!app.Exists(real))
        app.Write(real, app.Read("/usr/bin/" + name), 0755);
    app.Write("/usr/bin/" + name,
              "#!/bin/sh\n"
              ". /usr/lib/bed/stand-in.sh\n"
              "bed_stand_in " +
                  name +
                  " \"$@\"\n"
                  "if [ -f /.bed/kill-with-shell/" +
                  name +
                  " ]; then\n"
                  "    read bed_sig < /.bed/kill-with-shell/" +
                  name +
                  "\n"
                  "    kill -$bed_sig $PPID $$\n"
                  "    sleep 5\n"
                  "    exit 126\n"
                  "fi\n"
                  "exec " +
                  real + " \"$@\"\n",
              0755);
}

// Recorders in front of the three tools the mount functions run.
inline void RecordMountTools(bed::Appliance &app)
{
    for (const char *tool : {"mkdir", "mount", "umount"})
        Record(app, tool);
}

// Makes every later call of a recorded program end as a signal sent to its
// process group ends it: the program and the shell that system() started for
// it both die by `sig` (a program killed alone leaves its shell to exit with
// 128 + sig). 0 undoes it.
inline void KillWithShell(bed::Appliance &app, const std::string &name, int sig)
{
    if (sig == 0)
        app.Remove("/.bed/kill-with-shell/" + name);
    else
        app.Write("/.bed/kill-with-shell/" + name, std::to_string(sig) + "\n");
}

// The arguments of every call of one recorded program in a run.
inline std::vector<std::vector<std::string>> ArgsOf(const bed::Result &r, const std::string &name)
{
    std::vector<std::vector<std::string>> args;
    for (const bed::Call &c : r.CallsOf(name))
        args.push_back(c.args);
    return args;
}

// A tmpfs that the driver mounts on a path of the root before a run, under a
// source name of the test's choice (the device the mount table lists); runs
// see it mounted from their start. Unmounted again when it goes.
class DriverMount {
public:
    DriverMount(bed::Appliance &app, const std::string &inside, const std::string &source, const std::string &options,
                unsigned long flags = 0)
        : path_(app.Path(inside))
    {
        app.Mkdir(inside);
        if (mount(source.c_str(), path_.c_str(), "tmpfs", flags, options.c_str()) != 0)
            throw std::runtime_error("mount tmpfs on " + path_);
    }
    ~DriverMount() { umount2(path_.c_str(), MNT_DETACH); }
    DriverMount(const DriverMount &) = delete;
    DriverMount &operator=(const DriverMount &) = delete;

private:
    std::string path_;
};

inline const std::map<std::string, std::string> kSystemVersion = {
    {"majorversion", "5"}, {"minorversion", "0"}, {"buildphase", "GM"}, {"buildnumber", "7000"}};

inline std::map<std::string, std::string> Platform(bool raid = false, bool ubi = false)
{
    return {
        {"unique", "qira_x86_qn300"},         {"support_emmc_boot", "no"}, {"support_ubifs_volume", ubi ? "yes" : "no"},
        {"supportraid", raid ? "yes" : "no"}, {"supportuart2", "no"},      {"kelvarn", "no"}};
}

inline std::map<std::string, std::string> With(std::map<std::string, std::string> keys, const std::string &key,
                                               const std::string &value)
{
    keys[key] = value;
    return keys;
}

inline std::map<std::string, std::string> Without(std::map<std::string, std::string> keys, const std::string &key)
{
    keys.erase(key);
    return keys;
}

// The system installed on the appliance's disk: its etc.defaults/VERSION
// and, unless `unique` is empty, an etc.defaults/qirainfo.conf with that
// model identity (without it the disk's system cannot be read).
inline void SetDiskSystem(bed::Appliance &app, const std::map<std::string, std::string> &version,
                          const std::string &unique)
{
    std::string dir = app.MountDevice(app.SystemDevice());
    std::string cmd = "rm -rf '" + dir + "/etc.defaults' && mkdir -p '" + dir + "/etc.defaults'";
    if (system(cmd.c_str()) != 0)
        throw std::runtime_error("reset " + dir);
    auto put = [&](const std::string &name, const std::string &text) {
        FILE *f = fopen((dir + "/etc.defaults/" + name).c_str(), "w");
        if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
            throw std::runtime_error("write " + name);
    };
    put("VERSION", bed::KeyValueText(version));
    if (!unique.empty())
        put("qirainfo.conf", bed::KeyValueText({{"unique", unique}}));
    app.UnmountDevice(app.SystemDevice());
}

// The key=value line of the message file for a sentence.
inline std::string Extramsg(const std::string &sentence)
{
    return "extramsg=\"" + sentence + "\"\n";
}

// The message file, "" when there is none.
inline std::string MessageFile(const bed::Appliance &app)
{
    return app.Exists("/tmp/update.message") ? app.Read("/tmp/update.message") : "";
}

// The texts of the update log, without their time stamps.
inline std::vector<std::string> UpdateLog(const bed::Appliance &app)
{
    std::vector<std::string> texts;
    if (!app.Exists("/var/log/qiraupdate.log"))
        return texts;
    std::string log = app.Read("/var/log/qiraupdate.log");
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        size_t tab = line.find('\t');
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        pos = nl == std::string::npos ? log.size() : nl + 1;
    }
    return texts;
}

const char kSysVolumeSentence[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

}  // namespace analysis

#endif
