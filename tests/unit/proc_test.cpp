// Running programs: exec and wait, child set-up flags, forks, command pipes
// and the small process helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "test_util.h"

namespace proc_test {

namespace {

// Compared by address, not by text, in ErrStateUntouched, so only the pointer stored by
// MarkErrState matches; another error recorded under a file named "sentinel" would still count as
// a change.
const char kSentinelFile[] = "sentinel";

// Marks the error state so that a test can tell whether anything recorded.
void MarkErrState()
{
    // Code, file and line together form the mark; any call that records an error overwrites at
    // least one of them, and ErrStateUntouched then turns false.
    QLIBCErrSet(0x1234, kSentinelFile, 7);
}

bool ErrStateUntouched()
{
    // All three parts must still hold the mark, so a call that changes only the code or only the
    // line is caught too.
    return QLIBCErrGet() == 0x1234 && QLIBCErrFileGet() == kSentinelFile && QLIBCErrLineGet() == 7;
}

// Reads everything from a popen stream.
std::string ReadAll(FILE *fp)
{
    // Appends until fread returns 0, which happens both at end of input and on a read error; the
    // two are not told apart, and the text read so far is returned either way.
    std::string out;
    char buf[256];
    size_t n;
    // Blocks until every writer of the pipe has closed its end, so a child that keeps running or a
    // leaked copy of the descriptor makes this call hang.
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    return out;
}

// True only when both stat calls succeed and device, inode and special-device number all agree, so
// a closed descriptor or a missing path gives false.
bool SameFile(int fd, const char *path)
{
    struct stat a {
    }, b{};
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_rdev == b.st_rdev;
}

// F_GETFD fails with EBADF on a descriptor that is not open, so -1 means closed; the flag value
// itself is ignored.
bool FdOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Sets a SIGCHLD disposition for the life of the object.
class ChildSignal {
public:
    // The old disposition goes into saved_ and the destructor puts it back, so a test that changes
    // SIGCHLD leaves later tests with the process's original setting.
    explicit ChildSignal(void (*handler)(int), int flags = 0)
    {
        struct sigaction act {};
        act.sa_handler = handler;
        act.sa_flags = flags;
        sigemptyset(&act.sa_mask);
        // The mask is empty and the flags are exactly those given, so SA_RESTART and SA_NOCLDWAIT
        // are off unless a case passes them.
        sigaction(SIGCHLD, &act, &saved_);
    }
    ~ChildSignal() { sigaction(SIGCHLD, &saved_, nullptr); }

private:
    // Holds the SIGCHLD disposition as it was before construction, so the destructor can restore
    // it.
    struct sigaction saved_ {};
};

// Its body is empty; it only supplies a handler address that differs from SIG_IGN and SIG_DFL, so
// SIGCHLD is caught rather than ignored or left at its default.
void CountingHandler(int) {}

}  // namespace

// ---- exit statuses ----------------------------------------------------

struct ExecCase {
    const char *name;
    // At most the first five entries reach the calls; arg() supplies nullptr for every missing
    // position.
    std::vector<const char *> argv;  // program and arguments
    // Expected from both calls: the exit status on a normal exit, and -1 when a signal ends the
    // child.
    int result;
    bool records;  // 0x2A00 from proc_execl
};
// gtest prints the parameter through this overload, so failure messages show the case name instead
// of a dump of the struct's bytes.
void PrintTo(const ExecCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExecStatus : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecStatus, ExecAndExeclGiveExitStatusOrFailure)
{
    const ExecCase &c = GetParam();
    // Positions past the end yield nullptr, so a shorter list ends itself; for {"/bin/true"} the
    // calls receive "/bin/true" followed by four nullptrs.
    auto arg = [&](size_t i) { return i < c.argv.size() ? c.argv[i] : nullptr; };
    // Each case runs through both entry points, so QLIBCExec and QLIBCProcExecl with flags 0 must
    // agree on the result and on what is recorded.
    for (int via = 0; via < 2; ++via) {
        SCOPED_TRACE(via == 0 ? "QLIBCExec" : "QLIBCProcExecl flags 0");
        // Reset before each call, so any record seen afterwards comes from that call alone.
        MarkErrState();
        // QLIBCProcExecl receives an extra trailing nullptr, so its list stays terminated even
        // when all five positions are filled, as in the "arguments" case.
        int r = via == 0 ? QLIBCExec(arg(0), arg(1), arg(2), arg(3), arg(4))
                         : QLIBCProcExecl(arg(0), 0, arg(1), arg(2), arg(3), arg(4), nullptr);
        EXPECT_EQ(r, c.result);
        if (c.records) {
            EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC_FAILED);
            EXPECT_STREQ(QLIBCErrFileGet(), "proc_execl");
        } else {
            // Normal exits record nothing, even nonzero ones and the 255 that a child returns when
            // its program could not be executed.
            EXPECT_TRUE(ErrStateUntouched()) << std::hex << QLIBCErrGet();
        }
    }
}

// A program that cannot be run, whether missing or given as a bare name that is not looked up on
// PATH, reads as exit 255 without a record; only a child ended by a signal gives -1 and a record.
INSTANTIATE_TEST_SUITE_P(
    Proc, ExecStatus,
    ::testing::Values(ExecCase{"true", {"/bin/true"}, 0, false}, ExecCase{"false", {"/bin/false"}, 1, false},
                      ExecCase{"exit3", {"/bin/sh", "-c", "exit 3"}, 3, false},
                      ExecCase{"exit255", {"/bin/sh", "-c", "exit 255"}, 255, false},
                      ExecCase{"arguments", {"/bin/sh", "-c", "[ \"$0,$1\" = a,b ]", "a", "b"}, 0, false},
                      ExecCase{"killed", {"/bin/sh", "-c", "kill -9 $$"}, -1, true},
                      ExecCase{"terminated", {"/bin/sh", "-c", "kill -TERM $$"}, -1, true},
                      ExecCase{"missing", {"/nonexistent/program"}, 255, false},
                      ExecCase{"relative_not_searched", {"true"}, 255, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- SIGCHLD set aside while waiting -----------------------------------

struct SigchldCase {
    const char *name;
    void (*handler)(int);
    int flags;
};
void PrintTo(const SigchldCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExecUnderSigchld : public ::testing::TestWithParam<SigchldCase> {};

TEST_P(ExecUnderSigchld, StatusCollectedAndDispositionPutBack)
{
    const SigchldCase &c = GetParam();
    // The disposition holds for the whole test and is restored when sig is destroyed at the end of
    // the scope.
    ChildSignal sig(c.handler, c.flags);

    // Under SIG_IGN or SA_NOCLDWAIT the kernel discards a child's status on its own, so these real
    // statuses can only come back if the calls keep it from being thrown away while they wait.
    EXPECT_EQ(QLIBCExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), 3);
    EXPECT_EQ(QLIBCExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);
    MarkErrState();
    // A child killed by a signal must still read as failure under each disposition, not as a
    // status lost to the kernel.
    EXPECT_EQ(QLIBCProcExecl("/bin/sh", 0, "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC_FAILED);

    // Reads the disposition back after all three calls, which must have left both the handler and
    // the SA_NOCLDWAIT bit as the case set them.
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, c.handler);
    EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, c.flags & SA_NOCLDWAIT);
}

// Every case either ignores SIGCHLD or sets SA_NOCLDWAIT; the handler case pairs a caught signal
// with SA_NOCLDWAIT.
INSTANTIATE_TEST_SUITE_P(Proc, ExecUnderSigchld,
                         ::testing::Values(SigchldCase{"ignored", SIG_IGN, 0},
                                           SigchldCase{"default_nocldwait", SIG_DFL, SA_NOCLDWAIT},
                                           SigchldCase{"handler_nocldwait", CountingHandler, SA_NOCLDWAIT},
                                           SigchldCase{"ignored_nocldwait", SIG_IGN, SA_NOCLDWAIT}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- child set-up flags seen from the child ----------------------------

namespace {

// What a child reports about itself, one "name=value" per line.
const char kReportScript[] = "out=$1; fd=$2\n"
                             "fd0=$(readlink /proc/$$/fd/0); fd1=$(readlink /proc/$$/fd/1)\n"
                             "fd2=$(readlink /proc/$$/fd/2)\n"
                             "{\n"
                             "  echo \"fd0=$fd0\"; echo \"fd1=$fd1\"; echo \"fd2=$fd2\"\n"
                             "  echo \"cwd=$(pwd -P)\"\n"
                             "  echo \"mark=${UPDT_TEST_MARK-unset}\"\n"
                             "  echo \"path=$PATH\"\n"
                             "  if [ -e /proc/$$/fd/$fd ]; then echo extra=open; else echo extra=closed; fi\n"
                             "  set -- $(cat /proc/$$/stat)\n"
                             "  if [ \"$6\" = $$ ]; then echo leader=yes; else echo leader=no; fi\n"
                             "  echo \"nice=${19}\"\n"
                             "} > \"$out\"\n";

// Splits each line at its first '=', so a value may itself contain '='; lines without '=' are
// skipped and a repeated key keeps its last value.
std::map<std::string, std::string> ParseReport(const std::string &text)
{
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

}  // namespace

TEST(Proc, ChildSetUpFlagsAsSeenByTheChild)
{
    // The caller's nice value is raised to 5 and later returned to 0, and the nice-zero flag asks
    // the child to go back to 0; lowering a nice value needs privilege.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to lower the nice value again";
    TempDir dir;
    files::Write(dir.path("stdio"), "");
    char stdio[4096];
    // The script reports resolved paths through readlink and pwd -P, so the expected values must
    // be resolved too, or a symbolic link under the temporary directory would break the
    // comparisons.
    ASSERT_NE(realpath(dir.path("stdio").c_str(), stdio), nullptr);
    std::string work = dir.path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    char realWork[4096];
    ASSERT_NE(realpath(work.c_str(), realWork), nullptr);

    // The caller: nice 5, a marker in the environment, a descriptor without
    // close-on-exec, a file on 0-2, and the work directory as cwd.
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    // The marker shows whether the caller's environment reaches the child; the path-only rows
    // expect it gone while PATH is kept.
    ASSERT_EQ(setenv("UPDT_TEST_MARK", "1", 1), 0);
    // Captured before the runs, since every case, path-only included, expects the child's PATH to
    // equal the caller's.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    // Opened without O_CLOEXEC, so it survives exec unless the flags close it; it must be 3 or
    // higher because 0 to 2 are already open.
    int extra = open(dir.path("extra").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(extra, 3);
    const std::string extraFd = std::to_string(extra);
    char oldCwd[4096];
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);

    struct Case {
        int flags;
        bool inRoot, onlyPath, nullStdio, extraClosed, leader, niceZero;
    };
    // 0xBB and 0xAB are combined masks whose effects are given by their rows: 0xAB differs from
    // 0xBB only in keeping the cwd, and neither closes the extra descriptor.
    const Case cases[] = {
        {0x00, false, false, false, false, false, false},
        {0xBB, true, true, true, false, true, true},
        {0xAB, false, true, true, false, true, true},
        {QLIBC_PROC_CLOSE_FDS, false, false, false, true, false, false},
        {QLIBC_PROC_CLOSE_LOCKS, false, false, false, false, false, false},
        {QLIBC_PROC_NULL_STDIO, false, false, true, false, false, false},
        {QLIBC_PROC_PATH_ONLY, false, true, false, false, false, false},
        {QLIBC_PROC_CHDIR_ROOT, true, false, false, false, false, false},
        {QLIBC_PROC_SETSID, false, false, false, false, true, false},
        {QLIBC_PROC_NICE_ZERO, false, false, false, false, false, true},
    };

    // Run them all with the standard descriptors on a file, then look.
    int saved[3];
    // Copies of 0 to 2 are kept so the test's own output can be restored; no assertion runs while
    // the standard descriptors point at the file, since gtest's output would land there.
    for (int i = 0; i < 3; ++i)
        saved[i] = dup(i);
    int fileFd = open(stdio, O_RDWR);
    std::vector<int> results;
    std::vector<std::string> reports;
    // On a failed chdir or open no case runs and results stays empty; the size check below then
    // fails, but only after the descriptors and cwd have been restored.
    if (chdir(work.c_str()) == 0 && fileFd >= 0) {
        for (int i = 0; i < 3; ++i)
            dup2(fileFd, i);
        for (const Case &c : cases) {
            // Each case writes to its own report file, named after its flags, which differ between
            // rows.
            std::string out = dir.path("report-" + std::to_string(c.flags));
            results.push_back(
                QLIBCProcExecl("/bin/sh", c.flags, "-c", kReportScript, "sh", out.c_str(), extraFd.c_str(), nullptr));
            reports.push_back(files::Read(out));
        }
    }
    // Restores 0 to 2 before any ASSERT can return early, so a failure is still printed to the
    // real output.
    for (int i = 0; i < 3; ++i) {
        dup2(saved[i], i);
        close(saved[i]);
    }
    // chdir back to the original cwd before the checks, so a failed ASSERT does not leave the
    // process in the work directory.
    ASSERT_EQ(chdir(oldCwd), 0);
    ASSERT_GE(fileFd, 0);
    close(fileFd);
    close(extra);
    // Fails if the runs were skipped because chdir or open failed above.
    ASSERT_EQ(results.size(), std::size(cases));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        EXPECT_EQ(results[i], 0);
        auto r = ParseReport(reports[i]);
        EXPECT_EQ(r["cwd"], c.inRoot ? std::string("/") : std::string(realWork));
        EXPECT_EQ(r["mark"], c.onlyPath ? "unset" : "1");
        EXPECT_EQ(r["path"], path);
        // Each standard descriptor must be either the shared file or /dev/null; readlink yields
        // the path of what the descriptor refers to.
        for (const char *fd : {"fd0", "fd1", "fd2"})
            EXPECT_EQ(r[fd], c.nullStdio ? std::string("/dev/null") : std::string(stdio)) << fd;
        EXPECT_EQ(r["extra"], c.extraClosed ? "closed" : "open");
        // The script compares field 6 of /proc/PID/stat, the session id, with its own pid, so
        // "yes" means the child leads its own session.
        EXPECT_EQ(r["leader"], c.leader ? "yes" : "no");
        // Field 19 of /proc/PID/stat is the nice value: 5 inherited from the caller, or 0 when the
        // flag resets it.
        EXPECT_EQ(r["nice"], c.niceZero ? "0" : "5");
    }
    // Undoes the caller-side changes so later tests start without the marker and at nice 0.
    unsetenv("UPDT_TEST_MARK");
    setpriority(PRIO_PROCESS, 0, 0);
}

TEST(Proc, ChildClosesOpenLockFilesButParentKeepsThem)
{
    TempDir dir;
    FILE *lock = fopen(dir.path("lock").c_str(), "w");
    ASSERT_NE(lock, nullptr);
    const int fd = fileno(lock);
    // Entry 5 of the shared table is given an open stream, a held flag and a count of 2, as for a
    // lock this process holds.
    QLIBC_LOCK_ENTRY &entry = gQLIBCLockTable[5];
    entry.pStream = lock;
    entry.fHeld = 1;
    entry.count = 2;

    // Each flag alone and both together must make the child drop the lock.
    for (int flags :
         {int(QLIBC_PROC_CLOSE_LOCKS), int(QLIBC_PROC_CLOSE_FDS), QLIBC_PROC_CLOSE_LOCKS | QLIBC_PROC_CLOSE_FDS}) {
        int seen = RunInChild([&] {
            pid_t pid = QLIBCProcForkEx(flags);
            if (pid == 0)
                _exit(entry.pStream == nullptr && entry.fHeld == 0 && entry.count == 2 && !FdOpen(fd) ? 0 : 1);
            int status = 0;
            // 2 separates a failed fork or wait from a child whose own check failed, which returns
            // 1.
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
                return 2;
            return WEXITSTATUS(status);
        });
        EXPECT_EQ(seen, 0) << "flags " << flags;
    }
    // Without either flag the child keeps the lock file.
    int kept = RunInChild([&] {
        // Neither close flag is set here, so the child must still see the stream and its
        // descriptor.
        pid_t pid = QLIBCProcForkEx(QLIBC_PROC_NULL_STDIO);
        if (pid == 0)
            _exit(entry.pStream == lock && FdOpen(fd) ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    });
    EXPECT_EQ(kept, 0);

    // The children's closing acts only on their own copies, so the parent's entry and descriptor
    // are unchanged.
    EXPECT_EQ(entry.pStream, lock);
    EXPECT_TRUE(FdOpen(fd));
    // Closing clears the stream and the held flag but leaves the count at 2, and the descriptor is
    // closed.
    EXPECT_EQ(QLIBCLockCloseAll(), 0);
    EXPECT_EQ(entry.pStream, nullptr);
    EXPECT_EQ(entry.fHeld, 0);
    EXPECT_EQ(entry.count, 2);
    EXPECT_FALSE(FdOpen(fd));
    // Puts the count back to zero so later tests find the entry as it was.
    entry.count = 0;
}

TEST(Proc, LockTableHoldsTwentyEightDistinctLockFiles)
{
    unsigned all = 0;
    int n = 0;
    // The table ends at the first entry whose bit is 0.
    for (const QLIBC_LOCK_ENTRY *p = gQLIBCLockTable; p->bit != 0; ++p, ++n) {
        unsigned bit = static_cast<unsigned>(p->bit);
        // bit & (bit - 1) clears the lowest set bit, so a zero result means exactly one bit is
        // set; a zero bit cannot reach here because it ends the loop.
        EXPECT_EQ(bit & (bit - 1), 0u) << p->szPath;
        // No bit may be shared with an earlier entry, so every lock maps to a distinct bit.
        EXPECT_EQ(all & bit, 0u) << p->szPath;
        all |= bit;
        EXPECT_EQ(std::string(p->szPath).rfind("/run/qirasdk/lock/lock_", 0), 0u) << p->szPath;
        EXPECT_EQ(p->pStream, nullptr);
    }
    EXPECT_EQ(n, 28);
    // 28 distinct single bits filling 0xFFFFFFF0 means bits 4 to 31, one per entry, with bits 0 to
    // 3 unused.
    EXPECT_EQ(all, 0xFFFFFFF0u);
    // The terminating entry sits at index 28, right after the last real lock.
    EXPECT_STREQ(gQLIBCLockTable[28].szPath, "");
    EXPECT_STREQ(gQLIBCLockTable[0].szPath, "/run/qirasdk/lock/lock_qirainfo");
    // With no stream open, closing all still succeeds.
    EXPECT_EQ(QLIBCLockCloseAll(), 0);
}

// ---- forks ---------------------------------------------------------------

TEST(Proc, DetachedForkReportsStartedGrandchild)
{
    TempDir dir;
    const std::string mark = dir.path("grandchild");
    const pid_t parent = getpid();
    // The caller gets back 1 rather than a pid, and the code after the call runs in the grandchild
    // with a return of 0.
    int r = QLIBCProcForkEx(QLIBC_PROC_DETACH | QLIBC_PROC_SETSID);
    if (r == 0) {
        // The grandchild: not a child of the test, leads its own session.
        if (getppid() != parent && getsid(0) == getpid())
            files::Write(mark, "ok");
        // _exit skips the test framework's exit handlers and stream flushing, which belong to the
        // test process.
        _exit(0);
    }
    // 1 means the intermediate child exited with 0; the caller never learns the grandchild's pid.
    EXPECT_EQ(r, 1);
    // The grandchild runs independently and cannot be waited for, so its mark is polled every 10
    // ms for up to 20 s.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files::Read(mark) != "ok" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(files::Read(mark), "ok");
    // Nothing is left for the caller to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Proc, DetachedForkWithoutStatusOfIntermediateChildFails)
{
    // With SIGCHLD ignored the intermediate child's status is discarded:
    // nothing shows that it exited with 0.
    ChildSignal sig(SIG_IGN);
    int r = QLIBCProcForkEx(QLIBC_PROC_DETACH);
    if (r == 0)
        _exit(0);
    // The caller cannot confirm that the intermediate child started the grandchild, so the fork
    // reads as failure.
    EXPECT_EQ(r, -1);
}

TEST(Proc, ForkWithoutDetachGivesChildPid)
{
    int r = QLIBCProcForkEx(0);
    if (r == 0)
        _exit(42);
    // Greater than 1, so a real pid is not confused with the 1 that a detached fork returns.
    ASSERT_GT(r, 1);
    int status = 0;
    ASSERT_EQ(waitpid(r, &status, 0), r);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(Proc, PlainForkChildHasDevNullOnStandardDescriptors)
{
    MarkErrState();
    pid_t pid = QLIBCProcFork();
    if (pid == 0)
        _exit(SameFile(0, "/dev/null") && SameFile(1, "/dev/null") && SameFile(2, "/dev/null") ? 0 : 1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A successful plain fork records nothing in the caller.
    EXPECT_TRUE(ErrStateUntouched());
}

TEST(Proc, FailedForksRecordWhereTheyFailed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change user";
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    SyslogCapture log;
    ASSERT_TRUE(log.Start(&err)) << err;
    // Makes the captured log socket writable by the child after it becomes nobody below.
    ASSERT_EQ(chmod("/dev/log", 0666), 0);

    // A child that may start no process at all reports each call's result
    // and the error state through a pipe: "name result code file".
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int status = RunInChild([&] {
        close(fds[0]);
        // RLIMIT_NPROC of 0 for an unprivileged user makes every fork fail, with EAGAIN as the
        // tail check below expects.
        struct rlimit none {
            0, 0
        };
        // setgid must come first, because once the user id is dropped the process can no longer
        // change its group; 3 marks a failed set-up.
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
            return 3;
        FILE *out = fdopen(fds[1], "w");
        if (out == nullptr)
            return 4;
        // One line per call: name, result, error code in hex and the recorded file, with "(null)"
        // when no file is set.
        auto report = [&](const char *name, long result) {
            fprintf(out, "%s %ld 0x%04X %s\n", name, result, QLIBCErrGet(),
                    QLIBCErrFileGet() ? QLIBCErrFileGet() : "(null)");
        };
        MarkErrState();
        report("forkex", QLIBCProcForkEx(0));
        MarkErrState();
        report("forkex_detach", QLIBCProcForkEx(QLIBC_PROC_DETACH));
        MarkErrState();
        // Uses the combined 0xAB flags, so the failure must be reported the same way as for flags
        // 0.
        report("execl", QLIBCProcExecl("/bin/true", 0xAB, nullptr));
        MarkErrState();
        report("exec", QLIBCExec("/bin/true", nullptr, nullptr, nullptr, nullptr));
        MarkErrState();
        report("fork", QLIBCProcFork());
        MarkErrState();
        // dup returns the lowest free descriptor, so before and after being equal shows that a
        // failed popen left no pipe descriptor open.
        const int before = dup(0);
        close(before);
        FILE *fp = QLIBCProcPopen("/bin/true", "r", nullptr);
        report("popen", fp == nullptr ? -1 : 0);
        // The pipe was closed: the lowest free descriptor is the same.
        const int after = dup(0);
        close(after);
        fprintf(out, "popen_fds %d\n", after == before ? 0 : 1);
        fclose(out);
        return 0;
    });
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    std::string text = ReadAll(in);
    fclose(in);
    ASSERT_EQ(status, 0);
    // The forks record 0x9700 under the name of the routine that failed, while both exec forms
    // record 0x2A00 under proc_execl, the same as for a killed child.
    EXPECT_EQ(text, "forkex -1 0x9700 proc_fork\n"
                    "forkex_detach -1 0x9700 proc_fork\n"
                    "execl -1 0x2A00 proc_execl\n"
                    "exec -1 0x2A00 proc_execl\n"
                    "fork -1 0x9700 proc_fork_close_io\n"
                    "popen -1 0x9700 proc_popen\n"
                    "popen_fds 0\n");

    // Only the plain fork logs.
    std::vector<SyslogCapture::Entry> got = log.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].priority, LOG_ERR);
    const std::string &t = got[0].text;
    const std::string head = "proc_fork_close_io:";
    // The log message is "proc_fork_close_io:", a source line number, then this tail with the text
    // for EAGAIN.
    const std::string tail = " fork error, errno=" + std::string(strerror(EAGAIN));
    ASSERT_GT(t.size(), head.size() + tail.size()) << t;
    EXPECT_EQ(t.substr(0, head.size()), head) << t;
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
    const std::string line = t.substr(head.size(), t.size() - head.size() - tail.size());
    // Between head and tail only digits may remain, the source line number.
    EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << t;
}

namespace {
// Empty on purpose: the signal only has to interrupt the blocking calls.
void TickHandler(int) {}
}  // namespace

TEST(Proc, WaitsOutlastSignalsThatInterruptThem)
{
    // A timer without SA_RESTART interrupts every wait for the slow child.
    struct sigaction act {
    }, old{};
    // SA_RESTART is not set, so waits, reads and sleeps interrupted by SIGALRM fail with EINTR
    // instead of restarting.
    act.sa_handler = TickHandler;
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &act, &old), 0);
    struct itimerval tick {};
    // A 20 ms period against a 0.3 s sleep interrupts each wait roughly fifteen times.
    tick.it_interval.tv_usec = 20 * 1000;
    tick.it_value.tv_usec = 20 * 1000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &tick, nullptr), 0);

    MarkErrState();
    const int execl = QLIBCProcExecl("/bin/sh", 0, "-c", "sleep 0.3; exit 7", nullptr);
    FILE *fp = QLIBCProcPopen("/bin/sh", "r", "-c", "sleep 0.3; exit 3", nullptr);
    // -2 marks a popen that returned no stream, keeping it apart from any status pclose can give.
    const int pclose = fp != nullptr ? QLIBCProcPclose(fp) : -2;

    // The timer and handler are removed before the checks, so the EXPECT lines run without
    // interruption.
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(execl, 7);
    // pclose gives the raw wait status: exit 3 reads as 3 << 8, which is 768, whereas
    // QLIBCProcExecl gives the plain exit code 7.
    EXPECT_EQ(pclose, 3 << 8);
    EXPECT_TRUE(ErrStateUntouched());
}

// ---- output into a file made anew -------------------------------------------

TEST(Proc, SpawnToFileWritesOnlyTheOutputIntoAFileMadeAnew)
{
    TempDir dir;
    const std::string out = dir.path("out"), precious = dir.path("precious");
    char szCwd[4096];
    // The child runs in the caller's cwd, so the output's first line is this directory.
    ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);
    // Whatever lies at the name goes first: old text is never left behind
    // the output, and a planted link is neither written through nor kept.
    const std::vector<std::pair<const char *, std::function<void()>>> before = {
        {"nothing", [] {}},
        {"a longer file", [&] { files::Write(out, std::string(4096, 'x')); }},
        {"a planted link", [&] { ASSERT_EQ(symlink(precious.c_str(), out.c_str()), 0); }},
    };
    for (const auto &[what, plant] : before) {
        SCOPED_TRACE(what);
        // Rewritten each round, so every case starts with "keep" at the link target.
        files::Write(precious, "keep");
        unlink(out.c_str());
        plant();
        // With -c the word after the script becomes $0, so the second line of output is "arg".
        const char *const argv[] = {"/bin/sh", "-c", "pwd; echo \"$0\"; exit 3", "arg", nullptr};
        MarkErrState();
        const int status = QLIBCProcSpawnToFile(argv, out.c_str(), 0600);
        // The result is a raw wait status, decoded with the W macros.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 3);
        // Exactly two lines: the 4096 'x' bytes of the longer file must be gone, and nothing
        // written to stderr appears.
        EXPECT_EQ(files::Read(out), std::string(szCwd) + "\narg\n");
        EXPECT_EQ(files::Read(precious), "keep");
        struct stat st {};
        // lstat does not follow links, so a regular file here shows that the planted link was
        // replaced.
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The new file gets exactly the requested 0600, whatever stood at the name before.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(ErrStateUntouched());
    }
}

TEST(Proc, SpawnToFileGivesTheWaitStatusOrFailure)
{
    TempDir dir;
    const std::string out = dir.path("out"), ran = dir.path("ran");
    // The touch command leaves a file behind whenever a command runs, so its absence at the end
    // proves that nothing ran.
    const std::string touch = "touch " + ran;
    struct Case {
        const char *name;
        std::vector<const char *> argv;
        std::string path;
        // SIGKILL works as an expected value because a status for a child killed by a signal holds
        // the signal number in its low bits.
        int status;  // -1, or the wait status
    } cases[] = {
        {"killed", {"/bin/sh", "-c", "kill -9 $$"}, out, SIGKILL},
        {"missing", {"/nonexistent/program"}, out, -1},
        {"relative_not_searched", {"true"}, out, -1},
        // Without its output file nothing runs.
        {"no_output_file", {"/bin/sh", "-c", touch.c_str()}, dir.path("none/out"), -1},
    };
    // Taken by reference, not const, because the nullptr terminator is appended to each argv here.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.argv.push_back(nullptr);
        MarkErrState();
        EXPECT_EQ(QLIBCProcSpawnToFile(c.argv.data(), c.path.c_str(), 0600), c.status);
        EXPECT_TRUE(ErrStateUntouched());
    }
    // Only the no_output_file case runs touch; its output directory does not exist, so the command
    // must never start.
    EXPECT_NE(access(ran.c_str(), F_OK), 0);
}

// ---- command pipes -------------------------------------------------------

struct ReadModeCase {
    const char *mode;
    const char *output;
};
void PrintTo(const ReadModeCase &c, std::ostream *os)
{
    *os << "mode " << c.mode;
}

class PopenRead : public ::testing::TestWithParam<ReadModeCase> {};

TEST_P(PopenRead, ModeChoosesWhatReachesThePipe)
{
    const ReadModeCase &c = GetParam();
    // The script writes "out" to stdout and "err" to stderr, then runs cat on its standard input.
    FILE *fp = QLIBCProcPopen("/bin/sh", c.mode, "-c", "echo out; echo err >&2; cat", nullptr);
    ASSERT_NE(fp, nullptr);
    // Standard input is /dev/null: cat ends at once.
    EXPECT_EQ(ReadAll(fp), c.output);
    EXPECT_EQ(QLIBCProcPclose(fp), 0);
}

// The rows show "E" sending stderr instead of stdout, "B" sending both, and the later of the two
// letters winning: "rEB" gives both, "rBE" gives only stderr; "e" leaves the output unchanged.
INSTANTIATE_TEST_SUITE_P(Proc, PopenRead,
                         ::testing::Values(ReadModeCase{"r", "out\n"}, ReadModeCase{"rE", "err\n"},
                                           ReadModeCase{"Br", "out\nerr\n"}, ReadModeCase{"rEB", "out\nerr\n"},
                                           ReadModeCase{"rBE", "err\n"}, ReadModeCase{"re", "out\n"}),
                         [](const auto &info) { return std::string(info.param.mode); });

TEST(Proc, PopenWriteFeedsStandardInput)
{
    TempDir dir;
    const std::string out = dir.path("out");
    const std::string script = "cat > '" + out + "'; echo noise; echo noise >&2";
    // Written data must reach cat through standard input, and none of the "noise" lines may end up
    // in the output file.
    FILE *fp = QLIBCProcPopen("/bin/sh", "wB", "-c", script.c_str(), nullptr);
    ASSERT_NE(fp, nullptr);
    fputs("line one\nline two\n", fp);
    // cat only ends when it sees end of input, so pclose must close the caller's end before it
    // waits.
    EXPECT_EQ(QLIBCProcPclose(fp), 0);
    EXPECT_EQ(files::Read(out), "line one\nline two\n");
}

TEST(Proc, PcloseGivesRawWaitStatus)
{
    struct Case {
        const char *script;
        int status;
    };
    // The raw status puts the exit code in the second byte: exit 1 is 256, exit 255 is 65280.
    for (const Case &c : {Case{"exit 0", 0}, Case{"exit 1", 256}, Case{"exit 255", 255 << 8}}) {
        FILE *fp = QLIBCProcPopen("/bin/sh", "r", "-c", c.script, nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(QLIBCProcPclose(fp), c.status) << c.script;
    }
    // A child ended by a signal never reads as success.
    FILE *fp = QLIBCProcPopen("/bin/sh", "r", "-c", "kill -9 $$", nullptr);
    ASSERT_NE(fp, nullptr);
    int status = QLIBCProcPclose(fp);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // A program that cannot be executed: the child exits 127.
    MarkErrState();
    // The stream is still returned; the failed exec shows up only as exit 127 in the status, and
    // nothing is recorded.
    fp = QLIBCProcPopen("/nonexistent/program", "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadAll(fp), "");
    EXPECT_EQ(QLIBCProcPclose(fp), 127 << 8);
    EXPECT_TRUE(ErrStateUntouched());
}

TEST(Proc, PopenArgvPassesVectorUnchanged)
{
    char *argv[] = {const_cast<char *>("name0"),
                    const_cast<char *>("-c"),
                    const_cast<char *>("printf '%s|%s|%s' \"$0\" \"$1\" \"$2\""),
                    const_cast<char *>("a b"),
                    const_cast<char *>("$HOME;x"),
                    nullptr};
    FILE *fp = QLIBCProcPopenArgv("/bin/sh", "r", argv);
    ASSERT_NE(fp, nullptr);
    // The arguments reach the shell as they are, with no splitting or expansion: "a b" stays one
    // word, "$HOME;x" stays literal, and $2 is empty.
    EXPECT_EQ(ReadAll(fp), "a b|$HOME;x|");
    EXPECT_EQ(QLIBCProcPclose(fp), 0);
}

TEST(Proc, PopenRejectsBadArguments)
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    struct Case {
        const char *path;
        const char *mode;
        bool vector;
    };
    // Rejected: an empty mode, both r and w in either order, e or an unknown letter without r or
    // w, uppercase R, and a null path, mode or vector.
    for (const Case &c : {Case{"/bin/true", "", true}, Case{"/bin/true", "rw", true}, Case{"/bin/true", "wr", true},
                          Case{"/bin/true", "e", true}, Case{"/bin/true", "rx", true}, Case{"/bin/true", "R", true},
                          Case{nullptr, "r", true}, Case{"/bin/true", nullptr, true}, Case{"/bin/true", "r", false}}) {
        SCOPED_TRACE(testing::Message() << (c.path ? c.path : "(null)") << " mode " << (c.mode ? c.mode : "(null)"));
        MarkErrState();
        EXPECT_EQ(QLIBCProcPopenArgv(c.path, c.mode, c.vector ? argv : nullptr), nullptr);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), "proc_popen");
        // The variadic form is checked only where the vector is present, since its nullptr
        // argument is the list terminator, not a missing vector.
        if (c.vector) {
            MarkErrState();
            EXPECT_EQ(QLIBCProcPopen(c.path, c.mode, nullptr), nullptr);
            EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        }
    }
    // Nothing was started.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Proc, PcloseOfForeignStreamFailsAndLeavesItOpen)
{
    MarkErrState();
    EXPECT_EQ(QLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(QLIBCErrFileGet(), "proc_popen");

    TempDir dir;
    FILE *fp = fopen(dir.path("f").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // A stream that did not come from popen fails with the child-wait code and stays open; the
    // test then closes it with fclose.
    EXPECT_EQ(QLIBCProcPclose(fp), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_CHILD_WAIT);
    EXPECT_STREQ(QLIBCErrFileGet(), "proc_popen");
    EXPECT_TRUE(FdOpen(fileno(fp)));
    EXPECT_EQ(fclose(fp), 0);

    // A stream already closed is no longer in the list.
    FILE *p = QLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(p, nullptr);
    FILE *q = QLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(QLIBCProcPclose(p), 0);
    EXPECT_EQ(QLIBCProcPclose(q), 0);
    // Once p has been closed it is no longer in the list, so a second close fails with the
    // child-wait code.
    EXPECT_EQ(QLIBCProcPclose(p), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_CHILD_WAIT);
}

TEST(Proc, PopenCloseOnExecOfCallersEnd)
{
    FILE *keep = QLIBCProcPopen("/bin/true", "re", nullptr);
    FILE *plain = QLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(plain, nullptr);
    // "e" sets close-on-exec on the caller's end; plain "r" leaves it clear.
    EXPECT_NE(fcntl(fileno(keep), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(fileno(plain), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(QLIBCProcPclose(plain), 0);
    EXPECT_EQ(QLIBCProcPclose(keep), 0);
}

TEST(Proc, PipeChildDoesNotHoldEarlierStreams)
{
    // `first` keeps its descriptor across exec; a later pipe child must not
    // hold it open, or cat would never see the end of its input.
    FILE *first = QLIBCProcPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(first, nullptr);
    const std::string fd = std::to_string(fileno(first));
    // With -c the descriptor number becomes $0 of the script.
    FILE *second = QLIBCProcPopen(
        "/bin/sh", "r", "-c", "if [ -e /proc/$$/fd/$0 ]; then echo open; else echo closed; fi", fd.c_str(), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ReadAll(second), "closed\n");
    EXPECT_EQ(QLIBCProcPclose(second), 0);
    // Closing first ends cat, because no other child still holds its input pipe.
    EXPECT_EQ(QLIBCProcPclose(first), 0);
}

TEST(Proc, PipeChildKeepsStandardDescriptorsItSetUp)
{
    // The caller's descriptor 1 (then 2) is closed, so the caller's end of
    // an earlier pipe lands on it; a later pipe child puts its own pipe
    // there and must keep it.
    struct Case {
        int fd;
        const char *mode;
        const char *script;
    };
    for (const Case &c : {Case{1, "r", "echo hello"}, Case{2, "rE", "echo hello >&2"}}) {
        int saved = dup(c.fd);
        ASSERT_GE(saved, 0);
        // Closing the standard descriptor makes it the lowest free number, so the earlier popen's
        // end lands on it.
        close(c.fd);
        FILE *earlier = QLIBCProcPopen("/bin/true", "r", nullptr);
        const int earlierFd = earlier ? fileno(earlier) : -1;
        FILE *later = QLIBCProcPopen("/bin/sh", c.mode, "-c", c.script, nullptr);
        std::string out = later ? ReadAll(later) : "";
        int laterStatus = later ? QLIBCProcPclose(later) : -2;
        int earlierStatus = earlier ? QLIBCProcPclose(earlier) : -2;
        // Restored only after both streams are closed, since the earlier stream still occupied the
        // descriptor until then.
        dup2(saved, c.fd);
        close(saved);

        SCOPED_TRACE(testing::Message() << "descriptor " << c.fd);
        // Confirms the earlier end did land on the standard descriptor, which is what the case
        // tests.
        EXPECT_EQ(earlierFd, c.fd);
        EXPECT_EQ(out, "hello\n");
        EXPECT_EQ(laterStatus, 0);
        EXPECT_EQ(earlierStatus, 0);
    }
}

TEST(Proc, PcloseUnderIgnoredSigchldFails)
{
    // The child's status is discarded: that must not read as success.
    ChildSignal sig(SIG_IGN);
    FILE *fp = QLIBCProcPopen("/bin/sh", "r", "-c", "exit 1", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadAll(fp), "");
    MarkErrState();
    // Under SIG_IGN the status is lost, and pclose gives -1 instead of a status that could read as
    // success.
    EXPECT_EQ(QLIBCProcPclose(fp), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_CHILD_WAIT);
    EXPECT_STREQ(QLIBCErrFileGet(), "proc_popen");
}

TEST(Proc, PopenLockIsFreeAfterUse)
{
    FILE *fp = QLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(QLIBCProcPclose(fp), 0);
    // Taking it now must not spin: run it in a child that would hang.
    EXPECT_EQ(RunInChild([] {
                  // If the lock were left held, the call would spin; SIGALRM at its default then
                  // ends the child after 10 s instead of hanging the suite.
                  alarm(10);
                  // The lock is taken and never released, but only inside the child.
                  QLIBCProcPopenLock();
                  return 0;
              }),
              0);
}

// ---- reading lines -------------------------------------------------------

TEST(Proc, FgetsRejectsBadArgumentsAndKeepsErrno)
{
    char buf[16];
    FILE *fp = QLIBCProcPopen("/bin/echo", "r", "x", nullptr);
    ASSERT_NE(fp, nullptr);
    struct Case {
        char *buf;
        int size;
        FILE *fp;
    };
    // Rejected: size 0, a negative size, a null buffer and a null stream.
    for (const Case &c : {Case{buf, 0, fp}, Case{buf, -1, fp}, Case{nullptr, 16, fp}, Case{buf, 16, nullptr}}) {
        MarkErrState();
        // ENOSPC is set beforehand so the test can tell that a rejection leaves errno as it was.
        errno = ENOSPC;
        EXPECT_EQ(QLIBCProcFgets(c.buf, c.size, c.fp), nullptr);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), "proc_fgets");
    }
    MarkErrState();
    errno = ENOSPC;
    EXPECT_STREQ(QLIBCProcFgets(buf, sizeof buf, fp), "x\n");
    // End of input returns nullptr without touching errno or recording an error.
    EXPECT_EQ(QLIBCProcFgets(buf, sizeof buf, fp), nullptr);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(ErrStateUntouched());
    EXPECT_EQ(QLIBCProcPclose(fp), 0);
}

namespace {
void AlarmHandler(int) {}
}  // namespace

TEST(Proc, FgetsRetriesReadInterruptedBySignal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(fds[0]);
        // The writer waits 0.5 s, well after the 100 ms alarm, so the read is still blocked when
        // the signal arrives.
        usleep(500 * 1000);
        if (write(fds[1], "late\n", 5) != 5)
            _exit(1);
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    close(fds[1]);
    FILE *fp = fdopen(fds[0], "r");
    ASSERT_NE(fp, nullptr);

    struct sigaction act {
    }, old{};
    act.sa_handler = AlarmHandler;  // no SA_RESTART: the read fails with EINTR
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &act, &old), 0);
    struct itimerval tv {};
    // One shot only: it_interval stays zero, so SIGALRM fires once.
    tv.it_value.tv_usec = 100 * 1000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &tv, nullptr), 0);

    char buf[32];
    errno = 0;
    char *line = QLIBCProcFgets(buf, sizeof buf, fp);
    int err = errno;
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(line, buf);
    EXPECT_STREQ(buf, "late\n");
    // The interrupted read is retried and EINTR is not left in errno.
    EXPECT_EQ(err, 0);
    fclose(fp);
    // Reaps the writer so no zombie is left for later tests.
    waitpid(writer, nullptr, 0);
}

// ---- process test and pid file -------------------------------------------

TEST(Proc, AliveOnlyForExistingProcesses)
{
    EXPECT_EQ(QLIBCProcAlive(getpid()), 1);
    // Pid 0, -1 and a negated group id, which kill() would treat as groups, all give 0; only
    // positive pids are tested.
    EXPECT_EQ(QLIBCProcAlive(0), 0);
    EXPECT_EQ(QLIBCProcAlive(-1), 0);
    EXPECT_EQ(QLIBCProcAlive(-getpgrp()), 0);

    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    // Once the child is reaped its pid no longer exists, so it reads as not alive.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    EXPECT_EQ(QLIBCProcAlive(gone), 0);
}

TEST(Proc, AliveForProcessOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change user";
    // A child running as nobody asks about this root-owned process.
    const pid_t self = getpid();
    EXPECT_EQ(RunInChild([self] {
                  if (setgid(65534) != 0 || setuid(65534) != 0)
                      return 3;
                  // Confirms the precondition: kill with signal 0 must fail with EPERM, which
                  // means the process exists but belongs to another user.
                  if (kill(self, 0) == 0 || errno != EPERM)
                      return 4;
                  // A process that exists but may not be signalled still counts as alive.
                  return QLIBCProcAlive(self) == 1 ? 0 : 1;
              }),
              0);
}

TEST(Proc, PidFileRead)
{
    TempDir dir;
    struct Case {
        const char *text;
        int pid;
    };
    // Leading blanks are skipped and trailing text is ignored; text without a number, or an empty
    // file, gives 0.
    for (const Case &c : {Case{"123\n", 123}, Case{"123", 123}, Case{"  77 junk", 77}, Case{"abc\n", 0}, Case{"", 0}}) {
        files::Write(dir.path("pid"), c.text);
        EXPECT_EQ(QLIBCProcPidFileRead(dir.path("pid").c_str()), c.pid) << c.text;
    }
    MarkErrState();
    // A missing file and a null path both give -1 without recording an error.
    EXPECT_EQ(QLIBCProcPidFileRead(dir.path("missing").c_str()), -1);
    EXPECT_EQ(QLIBCProcPidFileRead(nullptr), -1);
    EXPECT_TRUE(ErrStateUntouched());
}

}  // namespace proc_test
