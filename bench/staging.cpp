// Staging of a 200 MB hda1.tgz in the simulated appliance, by decompression
// and by move, next to the same work done by hand (xz -dc > file, mv) on the
// same files in the same run. Prints one row per figure with its ratio to
// the hand-run command, the share of the 1-second poll interval, and the
// updater's peak resident set.
//
// The staging time is taken from the progress trail: an observer reads the
// progress FIFO and stamps each value as it arrives (C:0 starts the staging,
// C:70 ends hda1.tgz); the end of xz's own work is the last change of the
// output file. The observer also samples VmHWM of the updater's processes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bed.h"

namespace {

constexpr size_t kPayload = 200u << 20;
const char kPatchDir[] = "/volume1/upd@te";
const int kRepeats = 5;

double Now(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string &what)
{
    fprintf(stderr, "bench: %s%s%s\n", what.c_str(), errno ? ": " : "", errno ? strerror(errno) : "");
    exit(1);
}

double MTime(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        Fail("stat " + path);
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// Time of one shell script run by hand, its paths given as the positional
// parameters "$1", "$2" (never spliced into the script): up to its end, or
// with `output` up to the last write of that file (as the updater's
// decompression is taken).
double TimeShell(const char *script, const std::vector<std::string> &args, const std::string &output = "")
{
    std::vector<const char *> argv = {"sh", "-c", script, "sh"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // posix_spawn, as system() starts its shell: no copy of this large
    // process is made.
    double t0 = Now(CLOCK_REALTIME);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char *const *>(argv.data()), environ) != 0)
        Fail("posix_spawn");
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = 0;
        Fail(std::string("command failed: ") + script);
    }
    return (output.empty() ? Now(CLOCK_REALTIME) : MTime(output)) - t0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- the observer: progress time stamps and peak resident sets --------------

struct Observed {
    std::vector<std::pair<std::string, double>> progress;  // value, CLOCK_REALTIME
    long rss_main_kb = 0;                                  // VmHWM of the updater
    long rss_child_kb = 0;                                 // VmHWM of its decompression child
    double At(const std::string &value) const
    {
        for (const auto &[v, t] : progress)
            if (v == value)
                return t;
        return -1;
    }
};

std::string ReadProc(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// comm and parent of a process, from /proc/<pid>/stat.
bool ProcStat(pid_t pid, std::string *comm, pid_t *ppid)
{
    std::string s = ReadProc("/proc/" + std::to_string(pid) + "/stat");
    size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > s.size())
        return false;
    *comm = s.substr(open + 1, close - open - 1);
    *ppid = pid_t(atol(s.c_str() + close + 4));
    return true;
}

bool IsUpdater(const std::string &comm)
{
    return comm == "updater" || comm.rfind("qemu-i386", 0) == 0;
}

// Samples the updater's processes among the descendants of `bench`.
void SampleRss(pid_t bench, std::map<pid_t, long> *hwm, std::map<pid_t, bool> *is_child)
{
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        pid_t pid = pid_t(atol(e->d_name));
        std::string comm;
        pid_t ppid;
        if (pid <= 0 || !ProcStat(pid, &comm, &ppid) || !IsUpdater(comm))
            continue;
        bool descendant = false;
        std::string up_comm;
        pid_t up = ppid, up_parent;
        for (int depth = 0; depth < 8 && up > 1; depth++) {
            if (up == bench) {
                descendant = true;
                break;
            }
            if (!ProcStat(up, &up_comm, &up_parent))
                break;
            up = up_parent;
        }
        if (!descendant)
            continue;
        std::string parent_comm;
        pid_t unused;
        if (!is_child->count(pid))
            (*is_child)[pid] = ProcStat(ppid, &parent_comm, &unused) && IsUpdater(parent_comm);
        std::string status = ReadProc("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("VmHWM:");
        if (at != std::string::npos)
            (*hwm)[pid] = std::max((*hwm)[pid], atol(status.c_str() + at + 6));
    }
    closedir(d);
}

class Observer {
public:
    // Makes the progress FIFO at `fifo` (host path) and starts watching.
    explicit Observer(const std::string &fifo)
    {
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0666) != 0)
            Fail("mkfifo " + fifo);
        int stop[2], report[2];
        if (pipe(stop) != 0 || pipe(report) != 0)
            Fail("pipe");
        pid_t bench = getpid();
        pid_ = fork();
        if (pid_ < 0)
            Fail("fork");
        if (pid_ == 0) {
            close(stop[1]);
            close(report[0]);
            Watch(fifo, bench, stop[0], report[1]);
            _exit(0);
        }
        close(stop[0]);
        close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
    }

    // Stops watching and returns what was seen.
    Observed Finish()
    {
        close(stop_);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(report_, buf, sizeof(buf))) > 0)
            text.append(buf, size_t(n));
        close(report_);
        waitpid(pid_, nullptr, 0);
        Observed o;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            char word[32] = {}, value[32] = {};
            double t = 0;
            long kb = 0;
            if (sscanf(line.c_str(), "%31s %31s %lf", word, value, &t) == 3 && strcmp(word, "p") == 0)
                o.progress.push_back({value, t});
            else if (sscanf(line.c_str(), "%31s %ld", word, &kb) == 2 && strcmp(word, "main") == 0)
                o.rss_main_kb = std::max(o.rss_main_kb, kb);
            else if (sscanf(line.c_str(), "%31s %ld", word, &kb) == 2 && strcmp(word, "child") == 0)
                o.rss_child_kb = std::max(o.rss_child_kb, kb);
        }
        return o;
    }

private:
    static void Watch(const std::string &fifo, pid_t bench, int stop, int report)
    {
        int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            _exit(1);
        std::string bytes, out;
        std::map<pid_t, long> hwm;
        std::map<pid_t, bool> is_child;
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            poll(fds, 2, 20);
            double t = Now(CLOCK_REALTIME);
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof(buf))) > 0)
                bytes.append(buf, size_t(n));
            // Each value is "X:N:" and six blanks.
            size_t end;
            while ((end = bytes.find("      ")) != std::string::npos) {
                std::string text = bytes.substr(0, end);
                if (text.size() > 1 && text.back() == ':')
                    text.pop_back();
                size_t start = text.find_first_not_of(' ');
                if (start != std::string::npos)
                    out += "p " + text.substr(start) + " " + std::to_string(t) + "\n";
                bytes.erase(0, end + 6);
            }
            SampleRss(bench, &hwm, &is_child);
            if (fds[1].revents != 0)
                break;
        }
        for (const auto &[pid, kb] : hwm)
            out += std::string(is_child[pid] ? "child " : "main ") + std::to_string(kb) + "\n";
        size_t done = 0;
        while (done < out.size()) {
            ssize_t w = write(report, out.data() + done, out.size() - done);
            if (w <= 0)
                break;
            done += size_t(w);
        }
        close(fd);
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
};

// ---- runs ---------------------------------------------------------------------

struct UpdaterRun {
    double staging = 0;    // C:0 to C:70
    double poll_wait = 0;  // xz's last write to C:70 (decompression only)
    long rss_main_kb = 0, rss_child_kb = 0;
    double whole = 0;
};

UpdaterRun RunUpdater(bed::Appliance &app, const std::vector<std::string> &args, const std::string &output)
{
    Observer observer(app.Path("/tmp/update.progress"));
    bed::RunOptions ro;
    ro.args = args;
    ro.progress = bed::RunOptions::kAsIs;
    ro.timeout_s = 600;
    bed::Result r = app.Run(ro);
    Observed o = observer.Finish();
    if (!r.exited || r.status != 0) {
        errno = 0;
        Fail("the updater failed:\n" + r.Describe());
    }
    UpdaterRun u;
    double c0 = o.At("C:0"), c70 = o.At("C:70");
    if (c0 < 0 || c70 < 0) {
        errno = 0;
        Fail("no C:0 or C:70 in the progress:\n" + r.Describe());
    }
    u.staging = c70 - c0;
    if (!output.empty())
        u.poll_wait = std::max(0.0, c70 - MTime(app.Path(output)));
    u.rss_main_kb = o.rss_main_kb;
    u.rss_child_kb = o.rss_child_kb;
    u.whole = r.seconds;
    return u;
}

// One row of scripts/bench's table: figure, updater, by hand, ratio, target.
void Row(const char *name, double seconds, double hand, const char *note = "")
{
    if (hand > 0)
        printf("%s\t%.3f s\t%.3f s\t%.1f %%\t%s\n", name, seconds, hand, 100.0 * hand / seconds, note);
    else
        printf("%s\t%.3f s\t-\t-\t%s\n", name, seconds, note);
}

}  // namespace

int main()
{
    bed::Appliance app;
    // A patch for the default appliance: no flash block, one 200 MB archive
    // of incompressible data.
    std::string payload(kPayload, '\0');
    std::mt19937_64 gen(12345);
    for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
        uint64_t v = gen();
        memcpy(&payload[i], &v, 8);
    }
    bed::Patch patch;
    patch.Hda1({{"payload.bin", payload}}).Marker("noflashupdate");
    payload.clear();
    payload.shrink_to_fit();
    patch.Build(app);
    const std::string hda1 = app.Path(std::string(kPatchDir) + "/hda1.tgz");
    const std::string hand_out = app.Path("/volume1/hand.tar");
    const std::string moved = app.Path("/volume1/moved.tgz");
    struct stat st;
    if (stat(hda1.c_str(), &st) != 0)
        Fail("stat hda1.tgz");
    const double compressed_mb = double(st.st_size) / (1 << 20);

    std::vector<double> hand_xz, hand_mv, upd_xz, upd_xz_wait, upd_mv;
    long rss_main = 0, rss_child = 0;
    double whole_max = 0;
    for (int i = 0; i < kRepeats; i++) {
        // By hand, through a shell like the updater's own commands.
        hand_xz.push_back(TimeShell("xz -dc \"$1\" > \"$2\"", {hda1, hand_out}, hand_out));
        unlink(hand_out.c_str());
        hand_mv.push_back(TimeShell("mv -f \"$1\" \"$2\"", {hda1, moved}));
        if (rename(moved.c_str(), hda1.c_str()) != 0)
            Fail("move hda1.tgz back");

        // Decompression: -x, as the roomy volume would choose anyway.
        UpdaterRun d = RunUpdater(app, {"-x"}, "/volume1/QiraUpgrade.tar");
        upd_xz.push_back(d.staging);
        upd_xz_wait.push_back(d.poll_wait);
        unlink(app.Path("/volume1/QiraUpgrade.tar").c_str());
        // Move: a package size no volume has room for.
        patch.Version("packageextractsize", "1000000000");
        patch.Build(app);
        UpdaterRun m = RunUpdater(app, {}, "");
        upd_mv.push_back(m.staging);
        if (rename(app.Path("/volume1/QiraUpgrade.tar.gz").c_str(), hda1.c_str()) != 0)
            Fail("move hda1.tgz back");
        patch.Version("packageextractsize", "512");
        patch.Build(app);
        for (const UpdaterRun &u : {d, m}) {
            rss_main = std::max(rss_main, u.rss_main_kb);
            rss_child = std::max(rss_child, u.rss_child_kb);
            whole_max = std::max(whole_max, u.whole);
        }
    }

    const double xz_hand = Median(hand_xz), mv_hand = Median(hand_mv);
    const double xz_upd = Median(upd_xz), xz_wait = Median(upd_xz_wait), mv_upd = Median(upd_mv);
    const double xz_active = xz_upd - xz_wait;
    fprintf(stderr, "staging of hda1.tgz: %.1f MB xz stream of %zu MB incompressible data; median of %d runs\n",
            compressed_mb, kPayload >> 20, kRepeats);
    Row("staging: decompression (C:0 to C:70; by hand: xz -dc > file)", xz_upd, xz_hand);
    Row("  poll interval's share (last write to C:70)", xz_wait, 0, "at most 1 s");
    char verdict[128];
    snprintf(verdict, sizeof(verdict), ">= 95 %% with a share <= 1 s: %s",
             xz_hand / xz_active >= 0.95 && xz_wait <= 1.0 ? "met" : "NOT MET");
    Row("  C:0 to the output's last write", xz_active, xz_hand, verdict);
    Row("staging: move (C:0 to C:70; by hand: mv)", mv_upd, mv_hand, "start-up of sh and mv");
    printf("staging: peak RSS of the updater (VmHWM)\t%ld KB\t-\t-\t-\n", rss_main);
    printf("staging: peak RSS of the decompression child\t%ld KB\t-\t-\t-\n", rss_child);
    printf("staging: longest whole run\t%.3f s\t-\t-\t-\n", whole_max);
    return 0;
}
