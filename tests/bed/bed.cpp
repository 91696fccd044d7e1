// The simulated appliance. The driver (this process) moves into a private
// mount and IPC namespace once, with a tmpfs over its /tmp, so nothing it
// makes is visible on the host. Each appliance is a tmpfs of its own holding
// the root (built like the unit tests' private tree), the device images and
// the kernel files. Each run starts a child that enters a new mount and PID
// namespace; its first process mounts /proc and the kernel files, then starts
// the updater chrooted into the root and reports its status and what it left
// mounted. When that first process ends, the kernel kills everything left in
// the PID namespace and drops its mounts; when the driver dies, a parent-death
// signal takes the child down. Loop devices are attached with autoclear and
// held open by the driver only, so they go with the last mount or descriptor.
#include "bed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/loop.h>
#include <optional>
#include <random>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "log_text.h"
#include "qira_boot.h"
#include "qlibc_scoped.h"
#include "sandbox.h"

#ifndef BED_UPDATER
#error "BED_UPDATER (path of the updater to run) must be defined"
#endif
#ifndef BED_EMULATOR
#define BED_EMULATOR ""
#endif
#ifndef BED_STAND_INS
#error "BED_STAND_INS (directory of the bed's stand-ins) must be defined"
#endif
#ifndef BED_COMMON_STAND_INS
#error "BED_COMMON_STAND_INS (directory of the shared stand-ins) must be defined"
#endif
#ifndef BED_TEST_PROGRAMS
#error "BED_TEST_PROGRAMS (directory of the test programs run like the updater) must be defined"
#endif

namespace bed {

namespace {

using files::Dirname;
using files::MkdirP;
using qlibc::UniqueFd;

// Prefixes "bed: " and hands the text to files::Fail. Callers clear errno first when the failure
// is not one of a system call, so that no stale error number is printed with it.
[[noreturn]] void Die(const std::string &what)
{
    files::Fail("bed: " + what);
}

// Runs the text through the shell with system(). Any status but 0 dies, a shell that could not
// start included; errno is cleared because the status, not errno, carries the cause.
void Sh(const std::string &cmd)
{
    int rc = system(cmd.c_str());
    if (rc != 0) {
        errno = 0;
        Die("command failed (" + std::to_string(rc) + "): " + cmd);
    }
}

// Wraps the text in single quotes for the shell, with each embedded quote written as '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs argv (looked up in PATH) with its output and errors discarded; dies
// unless it exits 0. No shell in between: each program started costs a few
// milliseconds here, and the bed starts thousands.
void RunQuiet(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    std::string text;
    for (const std::string &a : argv) {
        // posix_spawnp takes non-const pointers; the strings of argv outlive the call, so the
        // pointers stay valid until it returns.
        args.push_back(const_cast<char *>(a.c_str()));
        text += (text.empty() ? "" : " ") + a;
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 1 is opened on /dev/null, and the next action copies it to 2, so both
    // outputs are discarded.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (err == 0) {
        // Retried on EINTR so that a signal arriving in the driver does not leave the child
        // unreaped or the status unknown.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            ;
    }
    // The raw wait status is 0 only for a normal exit with code 0, so a signal death fails too.
    // errno is set to the spawn error, which is 0 when only the exit status was wrong.
    if (err != 0 || status != 0) {
        errno = err;
        Die("command failed (" + std::to_string(status) + "): " + text);
    }
}

// Removes path and all under it as "rm -rf" does: a missing path is no error,
// a symbolic link is removed and never followed.
void RemoveTree(const std::string &path)
{
    std::error_code ec;
    // The error_code overload reports failures instead of throwing; a path that does not exist
    // gives no error.
    std::filesystem::remove_all(path, ec);
    if (ec) {
        errno = ec.value();
        Die("remove " + path);
    }
}

// What the driver needs from outside its private /tmp, read before the tmpfs
// hides it: the updater, the test programs, the stand-ins and the recorder.
struct Sources {
    // The updater's bytes, as read from BED_UPDATER.
    std::string updater;
    // Each map is keyed by file name and holds the file's bytes (see ReadDir).
    std::map<std::string, std::string> test_programs;     // tests/driver, by name
    std::map<std::string, std::string> stand_ins;         // this directory's
    std::map<std::string, std::string> common_stand_ins;  // tests/common/stand-ins
};

std::map<std::string, std::string> ReadDir(const std::string &dir)
{
    // A directory that cannot be opened gives an empty map rather than an error; names ending in
    // ".md" are skipped, and every other entry is read whole.
    std::map<std::string, std::string> found;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name.ends_with(".md"))
            continue;
        found[name] = files::Read(dir + "/" + name);
    }
    closedir(d);
    return found;
}

const Sources &TheSources()
{
    // Built once on the first call; the object is never freed, so the reference stays valid until
    // the process exits.
    static Sources *s = [] {
        auto *src = new Sources;
        errno = 0;
        // An unreadable or empty updater dies here, before any run could start a program of no
        // bytes.
        if (!files::Read(BED_UPDATER, &src->updater) || src->updater.empty())
            Die("cannot read the updater at " BED_UPDATER);
        src->test_programs = ReadDir(BED_TEST_PROGRAMS);
        src->stand_ins = ReadDir(BED_STAND_INS);
        src->common_stand_ins = ReadDir(BED_COMMON_STAND_INS);
        // Called in the same window as the reads above, before EnterDriverNamespace covers /tmp.
        recorder::Script();
        return src;
    }();
    return *s;
}

// The bytes of the program a run places: the updater or a test program.
const std::string &ProgramOf(const RunOptions &run)
{
    const Sources &src = TheSources();
    // An empty test_program means the updater; any other name must be one of the files read from
    // BED_TEST_PROGRAMS, or the bed dies.
    if (run.test_program.empty())
        return src.updater;
    auto it = src.test_programs.find(run.test_program);
    if (it == src.test_programs.end()) {
        errno = 0;
        Die("no test program " + run.test_program + " in " BED_TEST_PROGRAMS);
    }
    return it->second;
}

// The updater never runs the appliance's power programs: a run of it that
// does is a failure of the test, whatever it checks.
void RefusePowerCalls(const Result &res)
{
    // Every recorded call of the run is compared by exact name; the first power program found ends
    // the test with the run's full description.
    for (const Call &call : res.calls) {
        for (const char *name : {"poweroff", "reboot", "halt", "shutdown"}) {
            if (call.name == name) {
                errno = 0;
                Die("the updater ran " + call.name + "\n" + res.Describe());
            }
        }
    }
}

// Attaches a free loop device to `image` with autoclear; retries when another
// process takes the same device first. Returns the open descriptor.
int AttachLoop(const std::string &image, const std::string &node_dir, dev_t *rdev)
{
    // Both descriptors close on return through UniqueFd; the loop device keeps its own reference
    // to the image once configured.
    UniqueFd ctl(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!ctl.Valid())
        Die("open /dev/loop-control");
    UniqueFd img(open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!img.Valid())
        Die("open " + image);
    // Up to 200 attempts, since another process can configure the device that LOOP_CTL_GET_FREE
    // just named before this one does.
    for (int attempt = 0; attempt < 200; attempt++) {
        int n = ioctl(ctl.Get(), LOOP_CTL_GET_FREE);
        if (n < 0)
            break;
        // The device's numbers, from sysfs; a node of our own opens it even
        // when the host's /dev has none yet.
        std::string nums = files::Read("/sys/block/loop" + std::to_string(n) + "/dev");
        // The defaults apply only when sysfs has no dev file for the device: major 7 is the loop
        // block major, and the minor is then taken as the device number.
        unsigned maj = 7, min = unsigned(n);
        if (!nums.empty())
            sscanf(nums.c_str(), "%u:%u", &maj, &min);
        std::string node = node_dir + "/loop" + std::to_string(n);
        // A stale node of that name is removed first, or mknod would fail with EEXIST.
        unlink(node.c_str());
        if (mknod(node.c_str(), S_IFBLK | 0600, makedev(maj, min)) != 0)
            break;
        UniqueFd fd(open(node.c_str(), O_RDWR | O_CLOEXEC));
        // The node is unlinked right after opening; the open descriptor alone keeps access to the
        // device, so no node is left in node_dir.
        unlink(node.c_str());
        if (!fd.Valid()) {
            // A node that cannot be opened yet is retried after 1 ms with a fresh free number.
            usleep(1000);
            continue;
        }
        // LOOP_CONFIGURE sets the backing file and the flags in one call. With autoclear, the
        // device detaches itself when its last user goes.
        loop_config cfg{};
        cfg.fd = unsigned(img.Get());
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // The name is only informational, and snprintf cuts it to LO_NAME_SIZE bytes, NUL
        // included.
        snprintf(reinterpret_cast<char *>(cfg.info.lo_file_name), LO_NAME_SIZE, "%s", image.c_str());
        if (ioctl(fd.Get(), LOOP_CONFIGURE, &cfg) == 0) {
            *rdev = makedev(maj, min);
            return fd.Release();
        }
        // EBUSY or ENXIO means the device was taken or went away meanwhile; only those are
        // retried. Any other error ends the attempts.
        if (errno != EBUSY && errno != ENXIO)
            break;
        // A random wait of 1 to 5 ms keeps racing processes from colliding again on the same
        // number.
        usleep(1000 + unsigned(rand() % 4000));
    }
    // Reached when LOOP_CTL_GET_FREE or mknod fails, on an unexpected error, or after 200
    // attempts.
    Die("attach a loop device to " + image);
}

// Reads what is there without blocking; false at end of file.
bool Drain(int fd, std::string *into)
{
    char buf[65536];
    for (;;) {
        // The descriptor must be non-blocking (see StartRun and PrepareRoot), or this loop would
        // wait for the writer.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, size_t(n));
            continue;
        }
        if (n == 0)
            return false;
        // True keeps the descriptor polled: no data right now (EAGAIN) or an interruption. Any
        // other error is treated like end of file.
        return errno == EAGAIN || errno == EINTR;
    }
}

LogLine ParseSyslog(const std::string &dgram)
{
    LogLine line;
    line.raw = dgram;
    std::string s = dgram;
    // Trailing newlines and NULs are stripped; raw keeps the datagram exactly as received.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    size_t pos = 0;
    if (s.size() > 2 && s[0] == '<') {
        size_t close = s.find('>');
        if (close != std::string::npos) {
            // The number in "<PRI>" holds the severity in its low 3 bits and the facility above
            // them; the facility is kept unshifted. For example, "<11>" gives priority 3 and
            // facility 8.
            int pri = atoi(s.substr(1, close - 1).c_str());
            line.priority = pri & 7;
            line.facility = pri & ~7;
            pos = close + 1;
        }
    }
    // glibc: "Mmm dd hh:mm:ss " then "ident[pid]: message".
    if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 6] == ' ' && s[pos + 9] == ':')
        pos += 16;
    size_t colon = s.find(": ", pos);
    // Without ": ", the whole remainder is the message and ident stays empty.
    if (colon == std::string::npos) {
        line.message = s.substr(pos);
        return line;
    }
    line.ident = s.substr(pos, colon - pos);
    // The process number in brackets is cut off, so "updater[42]: hi" gives ident "updater" and
    // message "hi".
    size_t bracket = line.ident.find('[');
    if (bracket != std::string::npos)
        line.ident.resize(bracket);
    line.message = s.substr(colon + 2);
    return line;
}

// Splits the bytes written to the progress FIFO into the values written:
// each is "%c:%d:" followed by blanks.
std::vector<std::string> ParseProgress(const std::string &bytes)
{
    std::vector<std::string> values;
    size_t i = 0;
    while (i < bytes.size()) {
        // Blanks and NULs between values are skipped; the writer pads each value with blanks.
        if (bytes[i] == ' ' || bytes[i] == '\0') {
            i++;
            continue;
        }
        size_t start = i;
        size_t j = i + 1;
        // A value is one character, ':', an optional '-', any number of digits (none included),
        // and ':'.
        if (j < bytes.size() && bytes[j] == ':') {
            j++;
            if (j < bytes.size() && bytes[j] == '-')
                j++;
            while (j < bytes.size() && isdigit(static_cast<unsigned char>(bytes[j])))
                j++;
            if (j < bytes.size() && bytes[j] == ':') {
                // The value is kept without its closing colon: "A:50:      B:-1:" gives "A:50" and
                // "B:-1".
                values.push_back(bytes.substr(start, j - start));
                i = j + 1;
                continue;
            }
        }
        // Something that is not a progress text: keep it visible.
        size_t end = bytes.find(' ', i);
        if (end == std::string::npos)
            end = bytes.size();
        // Text of another form runs up to the next blank and is kept with a leading '?', so a test
        // comparing values sees it.
        values.push_back("?" + bytes.substr(i, end - i));
        i = end;
    }
    return values;
}

// Mount points (field 5 of mountinfo) under `prefix`, in order.
std::vector<std::string> MountsUnder(const std::string &prefix)
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, devno, root, point;
        // The first five fields are read as words; a line with fewer fields leaves point empty,
        // and an empty point matches no prefix.
        ls >> id >> parent >> devno >> root >> point;
        // Whole path components only: with prefix "/a/root", both "/a/root" and "/a/root/x" match,
        // but "/a/rootx" does not.
        if (point == prefix || point.starts_with(prefix + "/"))
            points.push_back(point);
    }
    return points;
}

void WriteAll(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        // Used in the run's children, which have no other way to report; a failed or zero-byte
        // write gives up silently.
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Receives every datagram waiting at the syslog socket.
void ReceiveSyslog(int fd, std::vector<LogLine> *into)
{
    std::string buf(65536, '\0');
    for (;;) {
        // Each datagram is one log line, truncated to the 64 KiB buffer. The loop stops at the
        // first failure, which on this non-blocking socket includes an empty queue.
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            return;
        into->push_back(ParseSyslog(buf.substr(0, size_t(n))));
    }
}

// What a regular file at /tmp/update.progress would hold after the writes
// that reached the FIFO: each text (letter ':' value ':' and six blanks)
// written over the start of the file.
std::string ProgressFileOf(const std::string &fifo_bytes)
{
    std::string file;
    size_t pos = 0;
    while (pos < fifo_bytes.size()) {
        // Each text ends after six blanks; a last text without them runs to the end of the bytes.
        size_t end = fifo_bytes.find("      ", pos);
        end = end == std::string::npos ? fifo_bytes.size() : end + 6;
        std::string text = fifo_bytes.substr(pos, end - pos);
        // Later texts are written over offset 0 and the file keeps the length of its longest text.
        // For example, "A:10:      " then "B:5:      " gives "B:5:" followed by seven blanks, the
        // last one left from the first text.
        if (file.size() < text.size())
            file.resize(text.size());
        file.replace(0, text.size(), text);
        pos = end;
    }
    return file;
}

// The report of the run's first process: "status N", "mount PATH" (host
// path) and "error TEXT" lines.
void ReadReport(const std::string &report, const std::string &root, Result *res)
{
    std::istringstream cs(report);
    std::string word, rest;
    bool have_status = false;
    while (cs >> word) {
        // The word is the first word of a line; the rest of that line, less one leading blank, is
        // its argument.
        std::getline(cs, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        if (word == "status") {
            // The number is the raw wait status from RunFirstProcess, decoded with the W macros.
            int status = atoi(rest.c_str());
            have_status = true;
            res->exited = WIFEXITED(status);
            res->status = res->exited ? WEXITSTATUS(status) : -1;
            res->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        } else if (word == "mount") {
            // The report gives host paths under the root; the root prefix is cut, and the root
            // itself reads as "/".
            std::string inside = rest.substr(root.size());
            res->mounts_left.push_back(inside.empty() ? "/" : inside);
        } else if (word == "error") {
            res->err += "bed: " + rest + "\n";
        }
    }
    // No status line means the first process died before reporting, so the run counts as killed by
    // SIGKILL.
    if (!have_status) {
        res->exited = false;
        res->signal = SIGKILL;
    }
}

// The default stand-ins: name -> program inside the root.
const std::map<std::string, std::string> kStandInPaths = {
    {"get_key_value", "/usr/bin/get_key_value"},
    {"cksum", "/usr/bin/cksum"},
    {"sfdisk", "/usr/sbin/sfdisk"},
    {"insmod", "/usr/sbin/insmod"},
    {"rmmod", "/usr/sbin/rmmod"},
    {"poweroff", "/usr/sbin/poweroff"},
    // Never let a run reach the host's power management.
    {"reboot", "/usr/sbin/reboot"},
    {"halt", "/usr/sbin/halt"},
    {"shutdown", "/usr/sbin/shutdown"},
    {"J30DisableNCQ.sh", "/usr/qira/etc/rc.d/J30DisableNCQ.sh"},
    {"flash_erase", "/usr/qira/bin/flash_erase"},
    {"nandwrite", "/usr/qira/bin/nandwrite"},
    {"nanddump", "/usr/qira/bin/nanddump"},
};

// Where the run's child processes find everything: prepared before fork, so
// that the children only make system calls.
struct Launch {
    // Host paths, with cwd inside the root; all are filled before fork, so the children need no
    // allocation to find them.
    std::string root, cwd, exec_path, proc, kernel, kernel_src;
    bool kernel_files = false;
    std::vector<std::string> argv_s, env_s;
    // The argv and envp entries point into argv_s and env_s, so those vectors must not change once
    // the pointers are taken.
    std::vector<char *> argv, envp;
    // Left open across fork; the pipes are O_CLOEXEC, so the updater keeps only its dup2 copies on
    // 1 and 2.
    int out = -1, err = -1, ctl = -1;  // write ends: standard output, error, report
};

// The updater: chrooted into the root, standard input from /dev/null.
[[noreturn]] void ExecUpdater(const Launch &l)
{
    // The updater is killed if the run's first process dies before it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(l.out, 1);
    dup2(l.err, 2);
    // The chroot comes first, so cwd is resolved inside the root. Exit status 127 reaches the
    // report like any other status.
    if (chroot(l.root.c_str()) != 0 || chdir(l.cwd.c_str()) != 0) {
        dprintf(2, "bed: chroot/chdir %s: %s\n", l.cwd.c_str(), strerror(errno));
        _exit(127);
    }
    // Opened after the chroot, so this is the root's /dev/null. If it is already on descriptor 0,
    // it is not closed.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (null > 2)
        close(null);
    // A fixed umask, so the modes of files the updater creates do not depend on the driver's
    // umask.
    umask(022);
    execve(l.exec_path.c_str(), l.argv.data(), l.envp.data());
    // Reached only when execve failed.
    dprintf(2, "bed: exec %s: %s\n", l.exec_path.c_str(), strerror(errno));
    _exit(127);
}

// PID 1 of the run: mounts /proc and the kernel files, runs the updater and
// reports its status and the mounts it left. When it ends, all of the run
// ends.
[[noreturn]] void RunFirstProcess(const Launch &l)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // In the new PID namespace, this proc shows only the run's processes; the mount is private to
    // the run's mount namespace.
    if (mount("proc", l.proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        WriteAll(l.ctl, "error mount proc\n");
        _exit(127);
    }
    // The kernel files are bound after proc, because their target, /proc/sys/kernel in the root,
    // exists only once proc is mounted.
    if (l.kernel_files && mount(l.kernel_src.c_str(), l.kernel.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        WriteAll(l.ctl, "error bind kernel files\n");
        _exit(127);
    }
    // Taken before the updater starts, so that only the mounts the updater adds are reported.
    std::vector<std::string> before = MountsUnder(l.root);
    pid_t updater = fork();
    if (updater == 0)
        ExecUpdater(l);
    // The first process drops its write ends, so the driver sees end of file once the updater's
    // side has closed them.
    close(l.out);
    close(l.err);
    int status = 0;
    while (waitpid(updater, &status, 0) < 0 && errno == EINTR)
        ;
    // The status goes first and the mounts follow, one line each. ReadReport parses them in that
    // form.
    std::string report = "status " + std::to_string(status) + "\n";
    for (const std::string &m : MountsUnder(l.root))
        if (std::find(before.begin(), before.end(), m) == before.end())
            report += "mount " + m + "\n";
    WriteAll(l.ctl, report);
    // PID 1 exits here; the kernel then kills whatever is left in the namespace.
    _exit(0);
}

// The run's first child: new mount and PID namespaces, then their PID 1.
[[noreturn]] void EnterRunNamespaces(const Launch &l, pid_t driver)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the driver died between fork and prctl, the death signal would never come; a parent other
    // than the driver means that happened.
    if (getppid() != driver)
        _exit(127);
    // CLONE_NEWPID takes effect for children only, so the fork below makes the namespace's PID 1.
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        WriteAll(l.ctl, "error unshare\n");
        _exit(127);
    }
    pid_t first = fork();
    if (first == 0)
        RunFirstProcess(l);
    // This process drops its copies of the write ends, so the pipes' end of file depends on the
    // run alone.
    close(l.out);
    close(l.err);
    close(l.ctl);
    int status;
    // It waits for PID 1, so its own exit, which the driver reaps, comes after the whole run has
    // ended.
    while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR)
        ;
    _exit(0);
}

}  // namespace

// ---- the driver's namespace ---------------------------------------------------

// Once per process: a private mount and IPC namespace with a tmpfs on /tmp.
void EnterDriverNamespace()
{
    static bool entered = false;
    if (entered)
        return;
    // The sources are read first: once the tmpfs covers /tmp, files of the host's /tmp cannot be
    // reached.
    TheSources();
    errno = 0;
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
        Die("unshare (the bed needs root)");
    // With private propagation, the mounts made afterwards do not reach the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        Die("make / private");
    // Mode 1777 gives /tmp its usual sticky, world-writable permissions.
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        Die("tmpfs /tmp");
    setenv("TMPDIR", "/tmp", 1);
    entered = true;
}

// ---- key=value files and logs ---------------------------------------------------

std::string KeyValueText(const Keys &keys)
{
    std::string text;
    // Values are written between double quotes without escaping, so a quote inside a value is
    // written as is.
    for (const auto &[k, v] : keys)
        text += k + "=\"" + v + "\"\n";
    return text;
}

Keys DefaultSystemVersion()
{
    return {{"majorversion", "5"}, {"minorversion", "0"}, {"buildphase", "0"}, {"buildnumber", "7000"}};
}

Keys DefaultPlatform(bool raid)
{
    return {{"unique", "qira_x86_qn300"},         {"support_emmc_boot", "no"}, {"support_ubifs_volume", "no"},
            {"supportraid", raid ? "yes" : "no"}, {"supportuart2", "no"},      {"kelvarn", "no"}};
}

std::map<std::string, std::string> DefaultKernelFiles()
{
    return {{"qira_hw_version", "QN300-j1\n"}, {"qira_install_flag", "0"}};
}

Keys With(Keys keys, const std::string &key, const std::string &value)
{
    // The argument is a copy: the caller's keys stay unchanged, and an existing key is replaced.
    keys[key] = value;
    return keys;
}

Keys Without(Keys keys, const std::string &key)
{
    // Erasing an absent key has no effect.
    keys.erase(key);
    return keys;
}

std::vector<std::string> UpdateLogTexts(std::string_view log)
{
    // Twenty characters, where each 'd' stands for one digit and the rest must match exactly, tab
    // included.
    static const char kForm[] = "dddd/dd/dd dd:dd:dd\t";
    std::vector<std::string> texts;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        std::string_view line = log.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? log.size() : nl + 1;
        // A line that is too short, or does not match the stamp form, is kept whole after "BAD
        // LINE: ". An empty line in the middle of the log gives "BAD LINE: "; the end of the last
        // line gives no extra entry.
        bool stamped = line.size() >= 20;
        for (size_t i = 0; stamped && i < 20; i++)
            stamped = kForm[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kForm[i];
        texts.push_back(stamped ? std::string(line.substr(20)) : "BAD LINE: " + std::string(line));
    }
    return texts;
}

// ---- Result -----------------------------------------------------------------

std::vector<std::string> Result::Log(LogForm form) const
{
    static const std::string kAnalyze = "fail to analyze, error = ";
    std::vector<std::string> lines;
    for (const LogLine &l : syslog) {
        std::string line = logtext::Written(l.message, form);
        size_t at = line.find(kAnalyze);
        // Only the text after the error number is masked: "fail to analyze, error = 5, No such
        // file" becomes "fail to analyze, error = 5, <errno>".
        size_t comma = at == std::string::npos ? at : line.find(", ", at + kAnalyze.size());
        if (comma != std::string::npos)
            line = line.substr(0, comma) + ", <errno>";
        // With form.priority, each line starts with its severity number.
        lines.push_back(form.priority ? std::to_string(l.priority) + " " + line : line);
    }
    return lines;
}

std::vector<std::string> Result::Messages() const
{
    std::vector<std::string> m;
    for (const LogLine &l : syslog)
        m.push_back(l.message);
    return m;
}

std::vector<Call> Result::CallsOf(std::string_view name) const
{
    std::vector<Call> c;
    // Exact name match, in the order the calls were recorded.
    for (const Call &call : calls)
        if (call.name == name)
            c.push_back(call);
    return c;
}

ArgList Result::ArgsOf(std::string_view name) const
{
    ArgList args;
    for (const Call &c : CallsOf(name))
        args.push_back(c.args);
    return args;
}

std::string Result::Describe() const
{
    std::ostringstream s;
    if (timed_out)
        s << "timed out\n";
    if (exited)
        s << "exit status " << status << "\n";
    else
        s << "killed by signal " << signal << "\n";
    s << "progress:";
    for (const std::string &p : progress)
        s << " " << p;
    s << "\nprogress file: [" << progress_file << "]\nsyslog:\n";
    for (const LogLine &l : syslog)
        s << "  <" << l.priority << "> " << l.message << "\n";
    s << "stdout:\n" << out << "stderr:\n" << err << "calls:\n";
    for (const Call &c : calls) {
        s << "  " << c.name;
        for (const std::string &a : c.args)
            s << " [" << a << "]";
        s << "\n";
    }
    s << "mounts left:";
    for (const std::string &m : mounts_left)
        s << " " << m;
    s << "\n";
    return s.str();
}

// ---- devices ----------------------------------------------------------------

std::vector<Device> DefaultDevices(bool raid)
{
    std::string zimage = "old kernel image\n", rd = "old ramdisk image\n", grub = "old grub checksum\n";
    // The fields are name, file system type, size in MiB and files. A device with an empty type
    // gets no file system (see AddDevice).
    Device boot1{"qiraboot1", "ext2", 8, {}};
    boot1.files["EFI/boot/bootx64.efi"] = "old boot loader\n";
    boot1.files["GRUB_VER"] = "GRUB_VERSION=\"3\"\n";
    boot1.files["grub.conf"] = "default 0\n";
    Device boot2{"qiraboot2", "ext2", 16, {}};
    boot2.files["zImage"] = zimage;
    boot2.files["rd.gz"] = rd;
    boot2.files["grub_cksum.qira"] = grub;
    // The checksum file covers the three images written on the same device just above.
    boot2.files["checksum.qira"] = ChecksumFile({{"zImage", zimage}, {"rd.gz", rd}, {"grub_cksum.qira", grub}});
    // A RAID appliance keeps its system on md0, any other on sda1.
    Device sys{raid ? "md0" : "sda1", "ext4", 32, {}};
    sys.files["etc.defaults/VERSION"] = KeyValueText(DefaultSystemVersion());
    sys.files["etc.defaults/qirainfo.conf"] = KeyValueText({{"unique", "qira_x86_qn300"}});
    return {boot1, boot2, sys};
}

// ---- Appliance --------------------------------------------------------------

Appliance::Appliance(Options options) : raid_(options.raid), kernel_files_(options.kernel_files)
{
    // The namespace is entered first, so that base_ and everything below it lie in the private
    // /tmp.
    EnterDriverNamespace();
    static int count = 0;
    // The counter is never reset, so each appliance in a process gets its own /tmp/bedN.
    base_ = "/tmp/bed" + std::to_string(++count);
    root_ = base_ + "/root";
    recorder_ = recorder::Recorder(root_);
    MkdirP(base_);
    errno = 0;
    // A tmpfs of its own, so the destructor drops everything below base_ with one unmount.
    if (mount("tmpfs", base_.c_str(), "tmpfs", 0, "mode=755") != 0)
        Die("tmpfs " + base_);
    for (const char *d : {"/root", "/scratch", "/img", "/nodes", "/kernel", "/mnt", "/tree"})
        MkdirP(base_ + d);
    std::string err;
    if (!sandbox::Build(root_, base_ + "/scratch", &err, false)) {
        errno = 0;
        Die("build the root: " + err);
    }
    for (const char *d : {"/volume1/upd@te", "/tmpRoot", "/var/packages", "/usr/qira/bin", "/usr/qira/etc/rc.d",
                          "/usr/lib/bed", "/usr/lib/modules"})
        MkdirP(Path(d));
    // /initrd is made only when net_install is not set.
    if (!options.net_install)
        Mkdir("/initrd");
    SetSystemVersion(DefaultSystemVersion());
    SetPlatform(DefaultPlatform(raid_));
    if (kernel_files_)
        for (const auto &[name, data] : DefaultKernelFiles())
            SetKernelFile(name, data);
    InstallStandIns();

    // The system log: a datagram socket at the root's /dev/log.
    syslog_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string log = Path("/dev/log");
    // A Unix socket path must fit sun_path with its NUL, so a root path too long for it dies here.
    if (syslog_fd_ < 0 || log.size() >= sizeof addr.sun_path)
        Die("syslog socket");
    memcpy(addr.sun_path, log.c_str(), log.size() + 1);
    if (bind(syslog_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        Die("bind " + log);
    // Made writable by all, so that processes in the root running under any user can send to it.
    chmod(log.c_str(), 0666);

    // The given devices replace the defaults entirely; the defaults apply only when none are
    // given.
    for (const Device &d : options.devices.empty() ? DefaultDevices(raid_) : options.devices)
        AddDevice(d);
}

Appliance::~Appliance()
{
    for (Loop &l : loops_) {
        // A mounted device is detached lazily; closing the descriptor then lets autoclear free the
        // loop device.
        if (!l.mounted.empty())
            umount2(l.mounted.c_str(), MNT_DETACH);
        if (l.fd >= 0)
            close(l.fd);
    }
    if (syslog_fd_ >= 0)
        close(syslog_fd_);
    // Drops the root, its overlays and everything below at once.
    umount2(base_.c_str(), MNT_DETACH);
    rmdir(base_.c_str());
}

std::string Appliance::Path(std::string_view inside) const
{
    std::string p(inside);
    // A relative path is taken from the root, so "etc/x" and "/etc/x" name the same file.
    if (p.empty() || p[0] != '/')
        p = "/" + p;
    return root_ + p;
}

void Appliance::Write(std::string_view inside, std::string_view data, unsigned mode)
{
    files::Replace(Path(inside), data, mode);
}

std::string Appliance::Read(std::string_view inside) const
{
    return files::Read(Path(inside));
}

bool Appliance::Exists(std::string_view inside) const
{
    struct stat st;
    // lstat, so a symbolic link counts as existing even when its target does not.
    return lstat(Path(inside).c_str(), &st) == 0;
}

void Appliance::Mkdir(std::string_view inside)
{
    MkdirP(Path(inside));
}

void Appliance::Symlink(std::string_view target, std::string_view inside)
{
    std::string path = Path(inside);
    MkdirP(Dirname(path));
    // Whatever is at the path is removed first, and the result of that is ignored; symlink then
    // fails only for other reasons.
    unlink(path.c_str());
    if (symlink(std::string(target).c_str(), path.c_str()) != 0)
        Die("symlink " + path);
}

void Appliance::Remove(std::string_view inside)
{
    RemoveTree(Path(inside));
}

void Appliance::SetSystemVersion(const Keys &keys)
{
    Write("/etc.defaults/VERSION", KeyValueText(keys));
}

void Appliance::SetPlatform(const Keys &keys)
{
    Write("/etc.defaults/qirainfo.conf", KeyValueText(keys));
}

std::vector<std::string> Appliance::UpdateLog() const
{
    return UpdateLogTexts(Read("/var/log/qiraupdate.log"));
}

std::string Appliance::MessageFile() const
{
    return Read("/tmp/update.message");
}

void Appliance::SetKernelFile(std::string_view name, std::string_view data)
{
    files::Replace(base_ + "/kernel/" + std::string(name), data);
}

void Appliance::RemoveKernelFile(std::string_view name)
{
    std::string path = base_ + "/kernel/" + std::string(name);
    // A kernel file that is already absent is no error.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        Die("remove " + path);
}

std::string Appliance::KernelFile(std::string_view name) const
{
    return files::Read(base_ + "/kernel/" + std::string(name));
}

// ---- stand-ins ----------------------------------------------------------------

void Appliance::InstallStandIns()
{
    const Sources &src = TheSources();
    // GNU cksum computes the CRC that the appliance's "cksum -o 3" prints.
    Write("/usr/lib/bed/gnu-cksum", files::Read("/usr/bin/cksum"), 0755);
    for (const auto &[name, path] : kStandInPaths) {
        auto own = src.stand_ins.find(name);
        auto common = src.common_stand_ins.find(name);
        // The bed's own directory takes precedence over the shared one; a name in neither gets an
        // empty work text.
        StandIn(path, own != src.stand_ins.end()             ? own->second
                      : common != src.common_stand_ins.end() ? common->second
                                                             : std::string());
    }
}

void Appliance::StandIn(std::string_view inside, std::string_view work)
{
    std::string path(inside);
    recorder_.StandIn(path, work);
    stand_ins_[path.substr(path.rfind('/') + 1)] = path;
}

void Appliance::Record(std::string_view name)
{
    // /usr/bin is searched first, then /usr/sbin, both inside the root. The first match is
    // recorded and mapped.
    for (const char *dir : {"/usr/bin/", "/usr/sbin/"}) {
        std::string path = dir + std::string(name);
        if (Exists(path)) {
            recorder_.Record(path);
            stand_ins_[std::string(name)] = path;
            return;
        }
    }
    errno = 0;
    Die("no program to record: " + std::string(name));
}

void Appliance::Plan(std::string_view name, const std::vector<Outcome> &plan)
{
    recorder_.Plan(name, plan);
}

void Appliance::RemoveStandIn(std::string_view name)
{
    auto it = stand_ins_.find(name);
    if (it == stand_ins_.end()) {
        errno = 0;
        Die("no such stand-in: " + std::string(name));
    }
    // Through the overlay: a program of that name in the host's /usr is
    // hidden by a whiteout too.
    std::string path = Path(it->second);
    // A program that is already gone is no error.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        Die("remove " + path);
}

std::vector<Call> Appliance::Calls() const
{
    return recorder_.Calls();
}

// ---- devices ------------------------------------------------------------------

void Appliance::AddDevice(const Device &dev)
{
    Loop l;
    l.name = dev.name;
    l.image = base_ + "/img/" + dev.name + ".img";
    UniqueFd fd(open(l.image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The image is sparse: ftruncate sets its size to size_mb MiB without writing any data.
    if (!fd.Valid() || ftruncate(fd.Get(), off_t(dev.size_mb) << 20) != 0)
        Die("image " + l.image);
    // Closed before mkfs opens the image itself.
    fd.Reset();
    if (!dev.fstype.empty()) {
        std::string tree = base_ + "/tree/" + dev.name;
        MkdirP(tree);
        for (const auto &[path, data] : dev.files)
            files::Replace(tree + "/" + path, data);
        // mkfs fills the new file system from the tree directory, with 1 KiB blocks; -F lets it
        // work on a regular file.
        RunQuiet({"mkfs." + dev.fstype, "-q", "-F", "-b", "1024", "-d", tree, l.image});
        RemoveTree(tree);
    }
    dev_t rdev = 0;
    // The driver keeps the loop descriptor until the destructor runs; the node in the root's /dev
    // carries the same device numbers, so the updater finds the device by its name.
    l.fd = AttachLoop(l.image, base_ + "/nodes", &rdev);
    std::string node = Path("/dev/" + dev.name);
    unlink(node.c_str());
    if (mknod(node.c_str(), S_IFBLK | 0660, rdev) != 0)
        Die("mknod " + node);
    loops_.push_back(l);
}

Appliance::Loop &Appliance::FindLoop(std::string_view name)
{
    for (Loop &l : loops_)
        if (l.name == name)
            return l;
    errno = 0;
    // No device of that name dies here, so callers always get a valid reference.
    Die("no such device: " + std::string(name));
}

std::string Appliance::MountDevice(std::string_view name)
{
    Loop &l = FindLoop(name);
    // A device that is already mounted keeps its mount, and the same directory is returned.
    if (!l.mounted.empty())
        return l.mounted;
    std::string dir = base_ + "/mnt/" + l.name;
    MkdirP(dir);
    std::string node = base_ + "/nodes/" + l.name;
    struct stat st;
    if (fstat(l.fd, &st) != 0)
        Die("fstat loop");
    unlink(node.c_str());
    // The node is made from the loop descriptor's device numbers, outside the root, and is
    // unlinked again whether or not the mount succeeds.
    if (mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) != 0)
        Die("mknod " + node);
    int rc = -1;
    // ext4 is tried first, then ext2; rc keeps the last attempt's result.
    for (const char *type : {"ext4", "ext2"}) {
        rc = mount(node.c_str(), dir.c_str(), type, 0, nullptr);
        if (rc == 0)
            break;
    }
    unlink(node.c_str());
    if (rc != 0)
        Die("mount " + std::string(name));
    l.mounted = dir;
    return dir;
}

void Appliance::UnmountDevice(std::string_view name)
{
    Loop &l = FindLoop(name);
    if (l.mounted.empty())
        return;
    // A plain unmount, so one that is busy dies instead of detaching.
    if (umount(l.mounted.c_str()) != 0)
        Die("umount " + l.mounted);
    l.mounted.clear();
}

void Appliance::WithDevice(std::string_view name, const std::function<void(const std::string &dir)> &work)
{
    // The mount state from before the call is restored, even when work throws.
    bool was_mounted = !FindLoop(name).mounted.empty();
    std::string dir = MountDevice(name);
    try {
        work(dir);
    } catch (...) {
        if (!was_mounted)
            UnmountDevice(name);
        throw;
    }
    if (!was_mounted)
        UnmountDevice(name);
}

std::string Appliance::ReadOnDevice(std::string_view name, std::string_view path)
{
    std::string data;
    WithDevice(name, [&](const std::string &dir) { data = files::Read(dir + "/" + std::string(path)); });
    return data;
}

void Appliance::WriteOnDevice(std::string_view name, std::string_view path, std::string_view data, unsigned mode)
{
    WithDevice(name, [&](const std::string &dir) { files::Replace(dir + "/" + std::string(path), data, mode); });
}

void Appliance::RemoveOnDevice(std::string_view name, std::string_view path)
{
    WithDevice(name, [&](const std::string &dir) { RemoveTree(dir + "/" + std::string(path)); });
}

std::map<std::string, std::string> Appliance::FilesOnDevice(std::string_view name)
{
    std::map<std::string, std::string> found;
    std::function<void(const std::string &, const std::string &)> walk = [&](const std::string &dir,
                                                                             const std::string &rel) {
        DIR *d = opendir(dir.c_str());
        if (d == nullptr)
            Die("opendir " + dir);
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
        for (const std::string &n : names) {
            // lost+found is skipped only at the top of the device.
            if (n == "." || n == ".." || (rel.empty() && n == "lost+found"))
                continue;
            // Keys are paths relative to the device's root. Directories get no entry of their own,
            // so an empty directory does not appear.
            std::string path = dir + "/" + n, inside = rel.empty() ? n : rel + "/" + n;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0)
                Die("lstat " + path);
            if (S_ISDIR(st.st_mode)) {
                walk(path, inside);
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t len = readlink(path.c_str(), target, sizeof target);
                // A symbolic link is listed as "-> " and its target, never followed.
                found[inside] = "-> " + std::string(target, len > 0 ? size_t(len) : 0);
            } else {
                found[inside] = files::Read(path);
            }
        }
    };
    WithDevice(name, [&](const std::string &dir) { walk(dir, ""); });
    return found;
}

void Appliance::SetDiskSystem(const Keys &version, const std::string &unique)
{
    WithDevice(SystemDevice(), [&](const std::string &dir) {
        // The whole directory is replaced, so keys left from an earlier version do not survive.
        RemoveTree(dir + "/etc.defaults");
        files::Replace(dir + "/etc.defaults/VERSION", KeyValueText(version));
        // An empty unique leaves the device without qirainfo.conf.
        if (!unique.empty())
            files::Replace(dir + "/etc.defaults/qirainfo.conf", KeyValueText({{"unique", unique}}));
    });
}

// ---- a run ------------------------------------------------------------------

struct Appliance::Prepared {
    std::string program;        // the updater's file, inside the root
    std::string progress_path;  // host path of /tmp/update.progress
    UniqueFd fifo;              // the progress FIFO, opened read-write (kFifo)
    // How many calls had been recorded before this run, so that only the run's own calls are
    // returned.
    size_t calls_before = 0;
};

struct Appliance::Started {
    // Killing this process on timeout makes the run's PID 1 die through its parent-death signal,
    // and with it the whole run.
    pid_t pid = -1;             // the run's first child
    UniqueFd out, err, report;  // read ends
    std::chrono::steady_clock::time_point start;
};

Result Appliance::Run(const RunOptions &run)
{
    // The order is required: the root and FIFO are set up before the run starts, and collection
    // ends only after the run.
    Prepared prepared = PrepareRoot(run);
    Started started = StartRun(run, prepared);
    Result res = CollectOutcome(run, prepared, started, run.watch);
    // Power calls are checked only when the updater itself was placed and run.
    if (run.place_updater && run.test_program.empty())
        RefusePowerCalls(res);
    return res;
}

// Places the program, forgets the stale datagrams and calls of earlier runs,
// and sets up /tmp/update.progress.
Appliance::Prepared Appliance::PrepareRoot(const RunOptions &run, bool alongside)
{
    Prepared p;
    p.program = run.program;
    // The program path is the explicit one, else argv0 when it contains a '/', else the default
    // path in upd@te.
    if (p.program.empty())
        p.program = run.argv0.find('/') != std::string::npos ? run.argv0 : "/volume1/upd@te/updater";
    if (run.place_updater)
        Write(p.program, ProgramOf(run), 0755);

    // Earlier runs' datagrams are discarded. A run started alongside another skips this, since the
    // first run's collector is still reading the socket.
    for (char buf[4096]; !alongside && recv(syslog_fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0;)
        ;
    p.calls_before = Calls().size();

    p.progress_path = Path("/tmp/update.progress");
    const char *progress = p.progress_path.c_str();
    struct stat st;
    if (run.progress == RunOptions::kFifo) {
        unlink(progress);
        if (mkfifo(progress, 0666) != 0)
            Die("mkfifo " + p.progress_path);
        // chmod after mkfifo, because the umask may have cleared bits of 0666.
        chmod(progress, 0666);
        // Read-write: never an end of file while no writer has it open.
        p.fifo.Reset(open(progress, O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!p.fifo.Valid())
            Die("open the progress FIFO");
    } else if (run.progress == RunOptions::kFile) {
        // A FIFO left by an earlier run is removed, so that a regular file can be written at the
        // path; kAsIs leaves the path untouched.
        if (lstat(progress, &st) == 0 && S_ISFIFO(st.st_mode))
            unlink(progress);
    }
    return p;
}

// Starts the run: its first child enters new mount and PID namespaces.
Appliance::Started Appliance::StartRun(const RunOptions &run, const Prepared &prepared)
{
    // All pipes are O_CLOEXEC: only the copies placed on 1 and 2 survive the exec.
    int out[2], err[2], report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
        Die("pipe");
    Started s;
    s.out.Reset(out[0]);
    s.err.Reset(err[0]);
    s.report.Reset(report[0]);
    // The driver's write ends close when these go out of scope on return, after fork, so the
    // driver sees end of file once the children's copies close.
    UniqueFd out_w(out[1]), err_w(err[1]), report_w(report[1]);

    Launch l;
    l.root = root_;
    l.cwd = run.cwd;
    // An emulator is used only for a placed updater; it is given argv0 and the program's path
    // before the run's arguments.
    const std::string emulator = run.place_updater ? BED_EMULATOR : "";
    if (!emulator.empty()) {
        l.exec_path = emulator;
        l.argv_s = {emulator, "-0", run.argv0, prepared.program};
    } else {
        l.exec_path = prepared.program;
        l.argv_s = {run.argv0};
    }
    l.argv_s.insert(l.argv_s.end(), run.args.begin(), run.args.end());
    for (std::string &a : l.argv_s)
        l.argv.push_back(a.data());
    l.argv.push_back(nullptr);
    // A fixed environment, with the sanitizer options of the driver passed through when they are
    // set.
    l.env_s = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "TZ=UTC0"};
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(keep))
            l.env_s.push_back(std::string(keep) + "=" + v);
    for (std::string &e : l.env_s)
        l.envp.push_back(e.data());
    l.envp.push_back(nullptr);
    l.proc = Path("/proc");
    // The kernel files are bound over the root's /proc/sys/kernel (see RunFirstProcess).
    l.kernel = Path("/proc/sys/kernel");
    l.kernel_src = base_ + "/kernel";
    l.kernel_files = kernel_files_;
    l.out = out_w.Get();
    l.err = err_w.Get();
    l.ctl = report_w.Get();

    s.start = std::chrono::steady_clock::now();
    // The driver's number is taken before fork, so the child can check that its parent is still
    // the driver.
    pid_t driver = getpid();
    s.pid = fork();
    if (s.pid < 0)
        Die("fork");
    if (s.pid == 0) {
        // No destructor runs in the child: it ends in _exit.
        close(out[0]);
        close(err[0]);
        close(report[0]);
        EnterRunNamespaces(l, driver);
    }
    // Made non-blocking so that Drain returns once a pipe is empty.
    for (int fd : {out[0], err[0], report[0]})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return s;
}

// Reads the run's outputs, the system log and the progress FIFO until the run
// ends (or is killed at its timeout), then what it left.
Result Appliance::CollectOutcome(const RunOptions &run, Prepared &prepared, Started &started,
                                 const std::function<void()> &tick)
{
    Result res;
    std::string report, fifo_bytes;
    int fifo = prepared.fifo.Get();
    bool out_open = true, err_open = true, report_open = true;
    auto deadline = started.start + std::chrono::seconds(run.timeout_s);
    // The loop runs until all three pipes reach end of file. The syslog socket and the FIFO never
    // do.
    while (out_open || err_open || report_open) {
        std::vector<pollfd> fds = {{syslog_fd_, POLLIN, 0}};
        if (fifo >= 0)
            fds.push_back({fifo, POLLIN, 0});
        if (out_open)
            fds.push_back({started.out.Get(), POLLIN, 0});
        if (err_open)
            fds.push_back({started.err.Get(), POLLIN, 0});
        if (report_open)
            fds.push_back({started.report.Get(), POLLIN, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At the deadline the run is killed, and ten more seconds are allowed for its pipes to
        // close.
        if (left.count() <= 0 && !res.timed_out) {
            res.timed_out = true;
            kill(started.pid, SIGKILL);
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            continue;
        }
        // The second deadline ends collection even if pipes are still open.
        if (left.count() <= 0)
            break;
        // Waits at most a second, or 2 ms when a tick must run often. The poll result is not
        // checked, since every source is drained on each pass.
        poll(fds.data(), fds.size(), int(std::min<long>(left.count(), tick ? 2 : 1000)));
        if (tick)
            tick();
        ReceiveSyslog(syslog_fd_, &res.syslog);
        if (fifo >= 0)
            Drain(fifo, &fifo_bytes);
        if (out_open)
            out_open = Drain(started.out.Get(), &res.out);
        if (err_open)
            err_open = Drain(started.err.Get(), &res.err);
        if (report_open)
            report_open = Drain(started.report.Get(), &report);
    }
    int status;
    // The first child exits only after the run's PID 1, so the run is over once it is reaped.
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR)
        ;
    // Datagrams and progress written just before the end are read once more.
    ReceiveSyslog(syslog_fd_, &res.syslog);
    if (fifo >= 0)
        Drain(fifo, &fifo_bytes);
    prepared.fifo.Reset();
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.start).count();
    ReadReport(report, root_, &res);

    struct stat st;
    if (run.progress == RunOptions::kFifo) {
        res.progress = ParseProgress(fifo_bytes);
        res.progress_file = ProgressFileOf(fifo_bytes);
        // The reconstructed file replaces the FIFO in the root, so later checks of the path read a
        // regular file.
        files::Replace(prepared.progress_path, res.progress_file);
    } else if (lstat(prepared.progress_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        res.progress_file = files::Read(prepared.progress_path);
    }

    std::vector<Call> calls = Calls();
    // Only calls recorded after calls_before belong to this run.
    if (calls.size() > prepared.calls_before)
        res.calls.assign(calls.begin() + long(prepared.calls_before), calls.end());
    return res;
}

std::pair<Result, Result> Appliance::RunTogether(const RunOptions &first, RunOptions second,
                                                 const std::function<bool()> &start_second)
{
    // The second run leaves the path alone, so its progress writes reach the first run's FIFO and
    // appear in the first's result.
    second.progress = RunOptions::kAsIs;  // its values reach the first's FIFO
    Prepared p1 = PrepareRoot(first);
    Started s1 = StartRun(first, p1);
    std::optional<Prepared> p2;
    std::optional<Started> s2;
    auto tick = [&] {
        // start_second is asked on every tick, and the second run starts at its first true answer.
        // Datagrams of both runs that arrive while the first is collected land in r1.
        if (start_second() && !s2) {
            p2.emplace(PrepareRoot(second, true));
            s2.emplace(StartRun(second, *p2));
        }
    };
    Result r1 = CollectOutcome(first, p1, s1, tick);
    if (!s2) {
        errno = 0;
        // The first run ended before start_second ever answered true.
        Die("the second updater was never started");
    }
    Result r2 = CollectOutcome(second, *p2, *s2);
    return {std::move(r1), std::move(r2)};
}

int Appliance::BootLockValue() const
{
    // With flags 0, semget only finds an existing set, so -1 means no boot lock exists.
    int id = semget(QIRA_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

int Appliance::BootLockWaiting() const
{
    int id = semget(QIRA_BOOT_SEM_KEY, 1, 0);
    // GETNCNT is the number of processes blocked waiting for the value to rise.
    return id < 0 ? -1 : semctl(id, 0, GETNCNT);
}

std::vector<std::string> Appliance::Leftovers(const Result &r) const
{
    std::vector<std::string> left;
    if (!r.exited)
        left.push_back("the run was killed by signal " + std::to_string(r.signal));
    for (const std::string &m : r.mounts_left)
        left.push_back("mounted: " + m);
    // A value of 1, or no lock at all (-1), counts as nothing left.
    if (int value = BootLockValue(); value != 1 && value != -1)
        left.push_back("the boot lock's value: " + std::to_string(value));
    // An empty or "0" install flag counts as cleared.
    if (std::string flag = KernelFile("qira_install_flag"); !flag.empty() && flag != "0")
        left.push_back("the install flag: " + flag);
    return left;
}

// ---- TmpfsMount -----------------------------------------------------------------

TmpfsMount::TmpfsMount(Appliance &app, const std::string &inside, const std::string &source, const std::string &options,
                       unsigned long flags)
    : path_(app.Path(inside))
{
    // The mount point is made inside the root first; the destructor detaches the mount lazily.
    app.Mkdir(inside);
    errno = 0;
    if (mount(source.c_str(), path_.c_str(), "tmpfs", flags, options.c_str()) != 0)
        Die("mount tmpfs on " + path_);
}

TmpfsMount::~TmpfsMount()
{
    umount2(path_.c_str(), MNT_DETACH);
}

// ---- checksums and archives ---------------------------------------------------

std::string RandomBytes(size_t count, unsigned seed)
{
    // The same seed always gives the same bytes. Each draw supplies four bytes, least significant
    // first; for 6 bytes, the second draw gives only 2.
    std::mt19937 gen(seed);
    std::string s(count, '\0');
    for (size_t i = 0; i < count; i += 4) {
        const uint32_t v = static_cast<uint32_t>(gen());
        for (size_t k = 0; k < 4 && i + k < count; k++)
            s[i + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    return s;
}

uint32_t Cksum(std::string_view data)
{
    static uint32_t table[256];
    static bool ready = false;
    // The table is built on the first call only, by the MSB-first method with polynomial
    // 0x04C11DB7.
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; k++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = 0;
    for (unsigned char b : data)
        crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
    // As POSIX cksum does, the length is fed after the data, one byte at a time with the least
    // significant first. Empty data gives ~0, that is 4294967295.
    for (uint64_t len = data.size(); len != 0; len >>= 8)
        crc = (crc << 8) ^ table[((crc >> 24) ^ (len & 0xFF)) & 0xFF];
    return ~crc;
}

namespace {

// The sum an entry carries for an empty file, which has no bytes to sample.
constexpr long kEmptyFileSum = 2767;

struct EntryParts {
    std::string line;
    long size, offset, sum;
};

EntryParts Entry(std::string_view name, std::string_view data, long position)
{
    long size = long(data.size());
    long sum = 0;
    long offset = 0;
    // An empty file samples no bytes: its offset is 0 and its sum is the fixed kEmptyFileSum.
    if (size == 0) {
        sum = kEmptyFileSum;
        offset = 0;
    } else {
        // A position outside the file, -1 included, becomes the middle.
        if (position < 0 || position >= size)
            position = size / 2;
        offset = size + position;
        // Where the verifier reads: moved back when the four bytes would
        // run past the end.
        long pos = position;
        if (pos + 3 >= size)
            pos = pos > 3 ? pos - 4 : (size >= 4 ? size - 4 : 0);
        // A file of fewer than four bytes is summed whole: for size 2, bytes 0 and 1.
        long count = size < 4 ? size : 4;
        for (long i = 0; i < count; i++)
            sum += static_cast<unsigned char>(data[size_t(pos + i)]);
    }
    EntryParts e;
    e.size = size;
    e.offset = offset;
    e.sum = sum;
    // Each line holds, in this order: CRC, size, name, offset and sum.
    e.line = std::to_string(Cksum(data)) + " " + std::to_string(size) + " " + std::string(name) + " " +
             std::to_string(offset) + " " + std::to_string(sum) + "\n";
    return e;
}

}  // namespace

std::string ChecksumEntry(std::string_view name, std::string_view data, long position)
{
    return Entry(name, data, position).line;
}

std::string ChecksumFile(const std::vector<std::pair<std::string, std::string>> &files, bool summary)
{
    std::string text;
    long sizes = 0, offsets = 0, sums = 0;
    for (const auto &[name, data] : files) {
        // Each entry takes the default sample position.
        EntryParts e = Entry(name, data, -1);
        text += e.line;
        sizes += e.size;
        offsets += e.offset;
        sums += e.sum;
    }
    if (summary)
        text +=
            "# Qiracksum " + std::to_string(sizes) + " " + std::to_string(offsets) + " " + std::to_string(sums) + "\n";
    return text;
}

std::string XzTar(const std::map<std::string, std::string> &tree)
{
    // The same tree gives the same bytes (names sorted, owner and times
    // fixed): each one is archived once per process. Every Patch makes three.
    static std::map<std::map<std::string, std::string>, std::string> made;
    // The cache is never emptied, so each distinct tree is archived once per process.
    auto it = made.find(tree);
    if (it != made.end())
        return it->second;
    // The work directory lies in the driver's private /tmp.
    EnterDriverNamespace();
    char tmpl[] = "/tmp/xztar-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        Die("mkdtemp");
    std::string dir = tmpl;
    MkdirP(dir + "/t");
    for (const auto &[path, data] : tree)
        files::Replace(dir + "/t/" + path, data);
    // Names are sorted and owner and times are fixed, so that the archive's bytes depend on the
    // tree alone.
    Sh("tar --sort=name --owner=0 --group=0 --mtime=@0 -C " + Quote(dir + "/t") + " -cf - . | xz -0 -T1 -c > " +
       Quote(dir + "/out.xz"));
    std::string out = files::Read(dir + "/out.xz");
    // The work directory is removed before the result is cached.
    RemoveTree(dir);
    made[tree] = out;
    return out;
}

// ---- Patch ------------------------------------------------------------------

Patch::Patch()
{
    // The keys are given in this order, which is the order of the written VERSION.
    for (const auto &[k, v] : std::vector<std::pair<std::string, std::string>>{{"unique", "qira_x86_qn300"},
                                                                               {"majorversion", "5"},
                                                                               {"minorversion", "1"},
                                                                               {"buildphase", "0"},
                                                                               {"buildnumber", "7100"},
                                                                               {"extractsize", "2048"},
                                                                               {"packageextractsize", "512"},
                                                                               {"indexdbextractsize", "256"},
                                                                               {"qirahdpackimgextractsize", "256"}})
        Version(k, v);
    File("zImage", "new kernel image: " + std::string(3000, 'k') + "\n");
    File("rd.gz", "new ramdisk image: " + std::string(5000, 'r') + "\n");
    File("grub_cksum.qira", "new grub checksum\n");
    Hda1({{"etc/VERSION", KeyValueText({{"majorversion", "5"}, {"minorversion", "1"}})},
          {"usr/bin/appliance-tool", "#!/bin/sh\necho tool\n"}});
    File("packages", "package list\n");
    File("indexdb.tgz", XzTar({{"indexdb/index", "index\n"}}));
    File("qirahdpack_img.tgz", XzTar({{"hdpack/img", "image\n"}}));
    // The BIOS flash tool's files; the tool itself is a stand-in.
    File("platform.ini", "[Platform]\nFlashComplete=0\n");
    File("bios.ROM", "BIOS image: " + std::string(2000, 'b') + "\n");
    for (const std::string &module : kBiosModules)
        File(module, "kernel module " + module + "\n");
    // Set last: the File calls above would remove the name from the list.
    stand_ins_ = {kBiosTool};
}

Patch &Patch::Version(const std::string &key, const std::string &value)
{
    // A new key goes to the end of the order; an existing key keeps its place and only its value
    // changes.
    if (!version_.count(key))
        version_order_.push_back(key);
    version_[key] = value;
    return *this;
}

Patch &Patch::RemoveVersionKey(const std::string &key)
{
    version_.erase(key);
    version_order_.erase(std::remove(version_order_.begin(), version_order_.end(), key), version_order_.end());
    return *this;
}

Patch &Patch::File(const std::string &name, std::string data, unsigned mode)
{
    stand_ins_.erase(std::remove(stand_ins_.begin(), stand_ins_.end(), name), stand_ins_.end());
    files_[name] = {std::move(data), mode};
    return *this;
}

Patch &Patch::Remove(const std::string &name)
{
    files_.erase(name);
    stand_ins_.erase(std::remove(stand_ins_.begin(), stand_ins_.end(), name), stand_ins_.end());
    if (name == "VERSION") {
        // The version keys are dropped too, so that Files writes no VERSION.
        version_.clear();
        version_order_.clear();
    }
    if (name == "checksum.qira")
        ChecksumText({});
    return *this;
}

Patch &Patch::Hda1(const std::map<std::string, std::string> &tree)
{
    return File("hda1.tgz", XzTar(tree));
}

Patch &Patch::Checksummed(std::vector<std::string> names)
{
    checksummed_ = std::move(names);
    // The explicit list is used even when empty, and then the checksum file has no entries.
    checksummed_set_ = true;
    return *this;
}

Patch &Patch::ChecksumText(std::string text)
{
    checksum_text_ = std::move(text);
    checksum_text_set_ = true;
    return *this;
}

std::string Patch::Get(const std::string &name) const
{
    auto it = files_.find(name);
    // An unknown name gives empty text.
    return it == files_.end() ? std::string() : it->second.first;
}

std::map<std::string, std::pair<std::string, unsigned>> Patch::Files() const
{
    std::map<std::string, std::pair<std::string, unsigned>> out = files_;
    if (!version_.empty()) {
        std::string text;
        for (const std::string &k : version_order_)
            text += k + "=\"" + version_.at(k) + "\"\n";
        // VERSION is generated from the keys in their order and replaces any file given under that
        // name.
        out["VERSION"] = {text, 0644};
    }
    if (checksum_text_set_) {
        // Set text is written exactly as given; empty text means no checksum file at all.
        if (!checksum_text_.empty())
            out["checksum.qira"] = {checksum_text_, 0644};
        return out;
    }
    std::vector<std::string> names = checksummed_;
    // Without an explicit list, the default names are those that exist among the files.
    if (!checksummed_set_)
        for (const char *n : {"zImage", "rd.gz", "vender", "grub_cksum.qira", "QiraBootLoader.efi"})
            if (files_.count(n))
                names.push_back(n);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string &n : names) {
        auto it = out.find(n);
        // Entries are computed from the output, so a checksummed VERSION uses the generated text,
        // and a listed name that is absent is summed as an empty file.
        entries.push_back({n, it == out.end() ? std::string() : it->second.first});
    }
    out["checksum.qira"] = {ChecksumFile(entries), 0644};
    return out;
}

void Patch::Build(Appliance &app, const std::string &dir) const
{
    app.Mkdir(dir);
    for (const auto &[name, f] : Files())
        app.Write(dir + "/" + name, f.first, f.second);
    for (const std::string &name : stand_ins_)
        app.StandIn(dir + "/" + name);
}

}  // namespace bed
