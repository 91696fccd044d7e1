// The reboot replacement: waiting for (and stopping) the tarvd daemon, and
// replacing and restoring the reboot program. Each test runs as the first
// process of a PID namespace of its own, in a private tree: the signals it
// sends and the programs it starts reach nothing of the host. The power-on
// itself (clock, schedule, power-off) is tested end to end in the bed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "private_tree.h"
#include "sandbox.h"
#include "updt_reboot.h"

namespace reboot_test {

namespace {

using Texts = std::vector<std::string>;

// The private tree of these tests: the log compared with the head written
// "updater_reboot.c:N ", every line an error.
const TreeOptions kTree = {.log = {.source = true}};

// Runs `body` in a process that is process 1 of a new PID namespace and
// lives in a private tree entered with `options`. The namespace is made by
// an intermediate child, so that this process stays where it is. What fails
// inside is reported as it happens; the test fails when the child does.
void InOwnPidNamespace(const TreeOptions &options, const std::function<void(PrivateTree &)> &body)
{
    const int status = RunInChild([&] {
        if (unshare(CLONE_NEWPID) != 0) {
            ADD_FAILURE() << "unshare: " << strerror(errno);
            return 1;
        }
        return RunInChild([&] {
            PrivateTree tree;
            tree.Enter(options);
            if (!::testing::Test::HasFatalFailure())
                body(tree);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
    });
    EXPECT_EQ(status, 0) << "the test failed in its PID namespace (above)";
}

std::string Line(const std::string &text)
{
    return "updater_reboot.c:N " + text;
}

}  // namespace

TEST(RebootMain, NoPathIsAnInvalidParameter)
{
    InOwnPidNamespace(kTree, [](PrivateTree &tree) {
        EXPECT_EQ(UPDTRebootMain(nullptr), -1);
        EXPECT_EQ(tree.Log(), Texts{Line("Invalid parameter.")});
    });
}

// ---- the tarvd daemon -----------------------------------------------------------

namespace {

const char kPidFile[] = "/var/run/tarvd.pid";

enum class Daemon {
    None,       // no pid file
    Garbage,    // a pid file without a number
    NoProcess,  // a pid that no process has
    Tarvd,      // a copy of sleep named tarvd, alive throughout
    Other,      // a live process of another name
    Ending,     // tarvd, ending after about 2.5 seconds
};

struct TarvdCase {
    const char *name;
    Daemon daemon;
    std::vector<int> waits;  // the counters of the waiting lines
    const char *last;        // the line after them, before the device's; "" none
    bool aliveAfter;
    double atLeast_s;
};

void PrintTo(const TarvdCase &c, std::ostream *os)
{
    *os << c.name;
}

// Starts `program` with `seconds` and waits until it runs under its own
// name; its pid.
pid_t Start(const char *program, const char *seconds)
{
    const std::string self = files::Read("/proc/self/comm");
    pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, seconds, static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; pid > 0 && i < 500 && files::Read(comm) == self; ++i)
        usleep(10000);
    return pid;
}

class RebootTarvd : public ::testing::TestWithParam<TarvdCase> {};

}  // namespace

TEST_P(RebootTarvd, WaitsFiveSecondsThenKillsOnlyTarvd)
{
    const TarvdCase c = GetParam();
    InOwnPidNamespace(kTree, [&c](PrivateTree &tree) {
        // Children are reaped as they end: a daemon that ends is gone, not a
        // zombie that still answers.
        signal(SIGCHLD, SIG_IGN);
        files::Replace("/tmp/tarvd", files::Read("/bin/sleep"), 0755);

        pid_t pid = 0;
        switch (c.daemon) {
        case Daemon::None: break;
        case Daemon::Garbage: files::Replace(kPidFile, "abc\n"); break;
        case Daemon::NoProcess: files::Replace(kPidFile, "4000\n"); break;
        case Daemon::Tarvd: pid = Start("/tmp/tarvd", "100"); break;
        case Daemon::Other: pid = Start("/bin/sleep", "100"); break;
        case Daemon::Ending: pid = Start("/tmp/tarvd", "2.5"); break;
        }
        if (pid != 0) {
            ASSERT_GT(pid, 0);
            files::Replace(kPidFile, std::to_string(pid) + "\n");
        }

        auto t0 = std::chrono::steady_clock::now();
        // The private tree has no /initrd and no BIOS device: after the daemon
        // the power-on fails at the device, which ends the call.
        EXPECT_EQ(UPDTSetNextPowerOn(), -1);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        std::vector<std::string> want;
        for (int n : c.waits)
            want.push_back(Line("Waiting for tarvd terminatation --- " + std::to_string(n)));
        std::string last = c.last;
        if (!last.empty())
            want.push_back(Line(
                last.find("%d") == std::string::npos ? last : last.replace(last.find("%d"), 2, std::to_string(pid))));
        want.push_back(Line("Failed to get device."));
        EXPECT_EQ(tree.Log(), want);
        EXPECT_GE(took, c.atLeast_s);
        if (pid > 0) {
            EXPECT_EQ(kill(pid, 0) == 0, c.aliveAfter);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Reboot, RebootTarvd,
    ::testing::Values(TarvdCase{"no_pid_file", Daemon::None, {}, "", false, 0},
                      TarvdCase{"no_number", Daemon::Garbage, {}, "", false, 0},
                      TarvdCase{"no_such_process", Daemon::NoProcess, {}, "", false, 0},
                      TarvdCase{
                          "tarvd_alive_throughout", Daemon::Tarvd, {5, 4, 3, 2, 1}, "Send SIGKILL to Tarvd", false, 8},
                      TarvdCase{"other_process_under_the_pid",
                                Daemon::Other,
                                {5, 4, 3, 2, 1},
                                "process %d is not tarvd, not killed",
                                true,
                                5},
                      TarvdCase{"tarvd_ending", Daemon::Ending, {5, 4, 3}, "", false, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- replacing and restoring the reboot program -----------------------------------

namespace {

using recorder::Outcome;

const char kReboot[] = "/sbin/reboot";
const char kBackup[] = "/sbin/reboot.bak";
const char kPoweroff[] = "/sbin/poweroff";
const char kHalt[] = "/sbin/halt";

// What is at a path: "file MODE BYTES", "link TARGET", "dir" or "none".
std::string State(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "none";
    if (S_ISDIR(st.st_mode))
        return "dir";
    if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        if (readlink(path.c_str(), target, sizeof target - 1) < 0)
            return "link ?";
        return std::string("link ") + target;
    }
    char mode[8];
    snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    return std::string("file ") + mode + " " + files::Read(path);
}

using Tree = std::map<std::string, std::string>;

Tree Snapshot()
{
    Tree t;
    for (const char *p : {kReboot, kBackup, kPoweroff, kHalt})
        t[p] = State(p);
    return t;
}

const std::string kSystemReboot = "file 755 system reboot\n";
const std::string kUpdater = "file 755 updater program\n";
const std::string kLinkToReboot = "link /sbin/reboot";

void Install(const char *path, const std::string &bytes)
{
    files::Replace(path, bytes, 0755);
}

// The system as installed: distinct reboot, poweroff and halt programs (or
// poweroff and halt as links to reboot), "/initrd" unless a network install,
// and the updater in the working directory.
void InstallSystem(bool fNetInstall, bool fLinks)
{
    unlink(kBackup);
    Install(kReboot, "system reboot\n");
    if (fLinks) {
        for (const char *p : {kPoweroff, kHalt}) {
            unlink(p);
            ASSERT_EQ(symlink("reboot", p), 0);
        }
    } else {
        Install(kPoweroff, "system poweroff\n");
        Install(kHalt, "system halt\n");
    }
    if (fNetInstall)
        rmdir("/initrd");
    else
        ASSERT_TRUE(sandbox::MkdirP("/initrd"));
    ASSERT_TRUE(sandbox::MkdirP("/volume1/upd@te"));
    ASSERT_EQ(chdir("/volume1/upd@te"), 0);
    Install("updater", "updater program\n");
}

// The tests of the reboot program's files: the root's own cp and ln behind
// recorders, a fresh log, the test's own PID namespace.
class RebootFiles : public ::testing::Test {
protected:
    static void Run(const std::function<void(PrivateTree &)> &body)
    {
        TreeOptions options = kTree;
        options.recorded = {"/usr/bin/cp", "/usr/bin/ln"};
        InOwnPidNamespace(options, body);
    }
};

}  // namespace

TEST_F(RebootFiles, ReplaceAndRestoreFollowTheStateTable)
{
    Run([](PrivateTree &tree) {
        for (bool fNet : {false, true}) {
            for (bool fLinks : {false, true}) {
                SCOPED_TRACE(std::string(fNet ? "network install" : "installed system") +
                             (fLinks ? ", poweroff and halt as links" : ", distinct programs"));
                InstallSystem(fNet, fLinks);
                const Tree installed = Snapshot();

                ASSERT_EQ(UPDTReplaceReboot(), 0);
                Tree replaced = installed;
                replaced[kReboot] = kUpdater;
                replaced[kBackup] = kSystemReboot;
                Texts copies = {"cp [-af] [updater] [/sbin/reboot]"};
                if (!fNet) {
                    replaced[kPoweroff] = replaced[kHalt] = kSystemReboot;
                    copies.insert(copies.begin(), {"cp [-af] [/sbin/reboot.bak] [/sbin/poweroff]",
                                                   "cp [-af] [/sbin/reboot.bak] [/sbin/halt]"});
                }
                EXPECT_EQ(Snapshot(), replaced);
                EXPECT_EQ(tree.Calls(), copies);

                ASSERT_EQ(UPDTRestoreReboot(), 0);
                Tree restored = installed;
                Texts links;
                if (!fNet) {
                    restored[kPoweroff] = restored[kHalt] = kLinkToReboot;
                    links = {"ln [-s] [/sbin/reboot] [/sbin/poweroff]", "ln [-s] [/sbin/reboot] [/sbin/halt]"};
                }
                EXPECT_EQ(Snapshot(), restored);
                EXPECT_EQ(tree.Calls(), links);
                EXPECT_EQ(tree.Log(), Texts{});
            }
        }
    });
}

TEST_F(RebootFiles, SecondReplaceIsRefusedAndRestoreNeedsTheBackup)
{
    Run([](PrivateTree &tree) {
        InstallSystem(false, false);
        const Tree installed = Snapshot();
        EXPECT_EQ(UPDTRestoreReboot(), -1);
        EXPECT_EQ(Snapshot(), installed);
        EXPECT_EQ(tree.Log(), Texts{Line("backup file does not exist.")});

        ASSERT_EQ(UPDTReplaceReboot(), 0);
        const Tree replaced = Snapshot();
        EXPECT_EQ(UPDTReplaceReboot(), -1);
        EXPECT_EQ(Snapshot(), replaced);
        EXPECT_EQ(tree.Log(), Texts{Line("failed to backup reboot binary.")});

        // Even a backup that is only a link left where it was.
        ASSERT_EQ(UPDTRestoreReboot(), 0);
        ASSERT_EQ(symlink("nowhere", kBackup), 0);
        const Tree dangling = Snapshot();
        EXPECT_EQ(UPDTReplaceReboot(), -1);
        EXPECT_EQ(Snapshot(), dangling);
        EXPECT_EQ(tree.Log(), Texts{Line("failed to backup reboot binary.")});
    });
}

TEST_F(RebootFiles, FailedReplaceStopsAtItsStepAndRestorePutsRebootBack)
{
    // The copies of a replace outside a network install, in order: poweroff,
    // halt, reboot; in a network install only reboot.
    struct Case {
        const char *name;
        bool fNet;
        std::function<void()> breakIt;  // or null
        std::vector<Outcome> copies;    // the plan of cp
        int result;
        const char *line;
    };
    const Outcome ok = Outcome::Run();
    const Case cases[] = {
        {"no reboot", false, [] { unlink(kReboot); }, {}, -1, "failed to backup reboot binary."},
        {"no poweroff", false, [] { unlink(kPoweroff); }, {}, -1, "failed to remove original poweroff."},
        {"no halt", false, [] { unlink(kHalt); }, {}, -1, "failed to remove original halt."},
        {"copy to poweroff exits 1", false, nullptr, {Outcome::Exit(1)}, 1, "failed to create new poweroff."},
        {"copy to poweroff killed",
         false,
         nullptr,
         {Outcome::Signal(SIGKILL)},
         128 + SIGKILL,
         "failed to create new poweroff."},
        {"copy to halt exits 1", false, nullptr, {ok, Outcome::Exit(1)}, 1, "failed to create new halt."},
        {"copy to halt killed with its shell",
         false,
         nullptr,
         {ok, Outcome::SignalWithShell(SIGTERM)},
         128 + SIGTERM,
         "failed to create new halt."},
        {"no updater", false, [] { unlink("updater"); }, {}, 1, "failed to create new reboot."},
        {"copy to reboot killed",
         false,
         nullptr,
         {ok, ok, Outcome::SignalWithShell(SIGKILL)},
         128 + SIGKILL,
         "failed to create new reboot."},
        {"network install, no updater", true, [] { unlink("updater"); }, {}, 1, "failed to create new reboot."},
        {"network install, copy to reboot exits 4",
         true,
         nullptr,
         {Outcome::Exit(4)},
         4,
         "failed to create new reboot."},
    };
    Run([&cases](PrivateTree &tree) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            InstallSystem(c.fNet, false);
            if (c.breakIt)
                c.breakIt();
            tree.Plan("cp", c.copies);
            EXPECT_EQ(UPDTReplaceReboot(), c.result);
            EXPECT_EQ(tree.Log(), Texts{Line(c.line)});
            tree.Plan("cp", {});

            if (std::string(c.line) == "failed to backup reboot binary.") {
                // Nothing was moved: nothing to put back.
                EXPECT_EQ(UPDTRestoreReboot(), -1);
                EXPECT_EQ(State(kReboot), "none");
                EXPECT_EQ(tree.Log(), Texts{Line("backup file does not exist.")});
                continue;
            }
            // The restore is the way back, whatever the replace left.
            EXPECT_EQ(UPDTRestoreReboot(), 0);
            EXPECT_EQ(State(kReboot), kSystemReboot);
            EXPECT_EQ(State(kBackup), "none");
            if (!c.fNet) {
                EXPECT_EQ(State(kPoweroff), kLinkToReboot);
                EXPECT_EQ(State(kHalt), kLinkToReboot);
            }
            EXPECT_EQ(tree.Log(), Texts{});
        }
    });
}

TEST_F(RebootFiles, FailedRestoreStopsAtItsStep)
{
    // A mount point can be neither removed nor renamed.
    auto pin = [](const char *path) {
        files::Replace("/tmp/pin", "");
        ASSERT_EQ(mount("/tmp/pin", path, nullptr, MS_BIND, nullptr), 0) << path << ": " << strerror(errno);
    };
    struct Case {
        const char *name;
        std::function<void()> breakIt;  // or null
        std::vector<Outcome> links;     // the plan of ln: poweroff, then halt
        int result;
        const char *line;
        std::string reboot;  // what is at /sbin/reboot afterwards
    };
    const Case cases[] = {
        {"reboot cannot be removed",
         [] {
             unlink(kReboot);
             ASSERT_TRUE(sandbox::MkdirP(std::string(kReboot) + "/inside"));
         },
         {},
         -1,
         "failed to remove replaced reboot.",
         "dir"},
        {"backup cannot be moved", [&] { pin(kBackup); }, {}, -1, "failed to restore reboot binary.", "none"},
        {"poweroff cannot be removed",
         [&] { pin(kPoweroff); },
         {},
         -1,
         "failed to remove replaced poweroff.",
         kSystemReboot},
        {"halt cannot be removed", [&] { pin(kHalt); }, {}, -1, "failed to remove replaced halt.", kSystemReboot},
        {"link to poweroff exits 3", nullptr, {Outcome::Exit(3)}, 3, "failed to restore poweroff.", kSystemReboot},
        {"link to halt killed",
         nullptr,
         {Outcome::Run(), Outcome::Signal(SIGKILL)},
         128 + SIGKILL,
         "failed to restore halt.",
         kSystemReboot},
    };
    Run([&cases](PrivateTree &tree) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            InstallSystem(false, false);
            ASSERT_EQ(UPDTReplaceReboot(), 0);
            if (c.breakIt)
                c.breakIt();
            tree.Plan("ln", c.links);
            EXPECT_EQ(UPDTRestoreReboot(), c.result);
            EXPECT_EQ(tree.Log(), Texts{Line(c.line)});
            EXPECT_EQ(State(kReboot), c.reboot);
            // Undo the breakage for the next case.
            tree.Plan("ln", {});
            for (const char *p : {kBackup, kPoweroff, kHalt})
                umount2(p, MNT_DETACH);
            if (c.reboot == "dir") {
                ASSERT_EQ(system("rm -rf /sbin/reboot"), 0);
            }
        }
    });
}

}  // namespace reboot_test
