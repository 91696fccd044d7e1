// Shell commands and mounts of the updater: results and log lines of
// UPDTExecute, the forced unmount and the two mount functions, and the
// command texts they run, observed through a recording shell and stand-ins
// for mkdir, mount and umount in the private tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "log_text.h"
#include "private_tree.h"
#include "sandbox.h"
#include "updt_shell.h"

namespace shell_mount_test {

namespace {

using recorder::Outcome;
using Texts = std::vector<std::string>;

const std::string kSource(logtext::kUpdaterSource);

// The private tree with a recorder in front of the shell (the command texts
// it is given with -c) and stand-ins for the mount tools, which do nothing
// and exit 0 unless a plan says otherwise; the log compared with the head
// written "updater.c:N ".
class Tree : public PrivateTree {
public:
    void Enter()
    {
        ASSERT_NO_FATAL_FAILURE(
            PrivateTree::Enter({.stand_ins = {"/usr/bin/mkdir", "/usr/bin/mount", "/usr/bin/umount"},
                                .recorded = {"/usr/bin/sh"},
                                .log = {.source = true}}));
    }
};

// A tmpfs on `dir` that the mount table lists with `source` as its device.
void MountListed(const char *source, const char *dir)
{
    ASSERT_TRUE(sandbox::MkdirP(dir));
    ASSERT_EQ(mount(source, dir, "tmpfs", 0, "size=64k"), 0) << strerror(errno);
}

}  // namespace

TEST(UPDTExecute, ZeroOnlyForExitStatusZeroAndTheFailureLogged)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    struct {
        const char *cmd;
        int ret;  // in the log line
    } failures[] = {
        {"exit 1", 1},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},  // the shell itself killed
        {"kill -KILL $$", 128 + SIGKILL},
        {"/nonexistent/program", 127},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.cmd);
        EXPECT_EQ(UPDTExecute(f.cmd), -1);
        Texts log = t.Messages();
        ASSERT_EQ(log.size(), 1u);
        // "%s:%d %s(%d): ...": the same source line twice.
        std::string line = logtext::SourceLine(log[0]);
        ASSERT_FALSE(line.empty()) << log[0];
        EXPECT_EQ(log[0], kSource + line + " UPDTExecute(" + line + "): failed to execute cmd=[" + f.cmd +
                              "], ret = " + std::to_string(f.ret));
        EXPECT_EQ(t.Commands(), Texts{f.cmd});
    }

    EXPECT_EQ(UPDTExecute("exit 0"), 0);
    EXPECT_EQ(UPDTExecute("true"), 0);
    EXPECT_EQ(t.Log(), Texts{});
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_EQ(t.Log(), Texts{});
    EXPECT_EQ(t.Commands(), (Texts{"exit 0", "true"}));
}

TEST(UPDTExecuteFormatted, ShowsTheTextBeforeTheRunAndRunsOnlyOneThatFits)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    const UPDT_CMD_SHOW show = [](const char *szCmd) { syslog(LOG_ERR, "shown [%s]", szCmd); };
    char szCmd[64];

    EXPECT_EQ(UPDTExecuteFormatted(show, szCmd, sizeof(szCmd), "exit %d", 0), 0);
    EXPECT_EQ(t.Log(), Texts{"shown [exit 0]"});
    EXPECT_EQ(UPDTExecuteFormatted(nullptr, szCmd, sizeof(szCmd), "exit %d", 0), 0);
    EXPECT_EQ(t.Log(), Texts{});
    EXPECT_EQ(t.Commands(), (Texts{"exit 0", "exit 0"}));

    EXPECT_EQ(UPDTExecuteFormatted(show, szCmd, sizeof(szCmd), "exit %d", 2), -1);
    Texts log = t.Messages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "shown [exit 2]");
    EXPECT_TRUE(log[1].ends_with("): failed to execute cmd=[exit 2], ret = 2")) << log[1];
    EXPECT_EQ(t.Commands(), Texts{"exit 2"});

    // "exit 0" and its end take 7 bytes.
    EXPECT_EQ(UPDTExecuteFormatted(show, szCmd, 6, "exit %d", 0), -1);
    EXPECT_EQ(t.Log(), (Texts{"shown []", kSource + "N command too long, not run"}));
    EXPECT_EQ(t.Commands(), Texts{});
}

TEST(UPDTUmountForce, ResultIsTheExitStatusOfUmount)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 0);
    EXPECT_EQ(t.Commands(), Texts{"/bin/umount -f /tmpRoot"});
    EXPECT_EQ(t.Calls(), Texts{"umount [-f] [/tmpRoot]"});

    t.Plan("umount", {Outcome::Exit(32)});
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 32);
    t.Plan("umount", {Outcome::Signal(SIGKILL)});
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 128 + SIGKILL);
    t.Plan("umount", {Outcome::SignalWithShell(SIGTERM)});
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 128 + SIGTERM);
    t.Calls();
    t.Commands();
    EXPECT_EQ(t.Log(), Texts{});  // it logs nothing

    // A directory with blanks and shell syntax is one argument and runs nothing else.
    t.Plan("umount", {Outcome::Exit(0)});
    EXPECT_EQ(UPDTUmountForce("/mnt/a b;touch /tmp/bad $(touch /tmp/bad)"), 0);
    EXPECT_EQ(t.Commands(), Texts{"/bin/umount -f '/mnt/a b;touch /tmp/bad $(touch /tmp/bad)'"});
    EXPECT_EQ(t.Calls(), Texts{"umount [-f] [/mnt/a b;touch /tmp/bad $(touch /tmp/bad)]"});
    EXPECT_NE(access("/tmp/bad", F_OK), 0);
}

TEST(UPDTMountVolume, CommandTextsAndResults)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    EXPECT_EQ(UPDTMountVolume("ubi0:rootfs", "/tmpRoot", 1), 0);
    EXPECT_EQ(t.Commands(),
              (Texts{"/bin/mkdir -p /tmpRoot > /dev/null 2>&1", "/bin/mount -t ubifs ubi0:rootfs /tmpRoot"}));
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/tmpRoot]", "mount [-t] [ubifs] [ubi0:rootfs] [/tmpRoot]"}));
    EXPECT_EQ(t.Log(), Texts{});

    // Without the flag the type option is empty: two blanks after mount.
    EXPECT_EQ(UPDTMountVolume("/dev/sdb1", "/mnt/x", 0), 0);
    EXPECT_EQ(t.Commands(), (Texts{"/bin/mkdir -p /mnt/x > /dev/null 2>&1", "/bin/mount  /dev/sdb1 /mnt/x"}));
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/mnt/x]", "mount [/dev/sdb1] [/mnt/x]"}));

    // The mount's exit status is the result, never -1; a killed mount fails.
    struct {
        const char *what;
        Outcome plan;
        int result;
    } failures[] = {{"exit 32", Outcome::Exit(32), 32},
                    {"exit 1", Outcome::Exit(1), 1},
                    {"killed", Outcome::Signal(SIGKILL), 128 + SIGKILL},
                    {"killed with its shell", Outcome::SignalWithShell(SIGTERM), 128 + SIGTERM}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        t.Plan("mount", {f.plan});
        EXPECT_EQ(UPDTMountVolume("/dev/sdb1", "/mnt/x", 0), f.result);
        EXPECT_EQ(t.Log(), Texts{"updater.c:N Fail to mount volume [/dev/sdb1] on [/mnt/x]"});
        EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/mnt/x]", "mount [/dev/sdb1] [/mnt/x]"}));
    }
    t.Plan("mount", {});

    // A failed mkdir ends it before the mount.
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        t.Plan("mkdir", {f.plan});
        EXPECT_EQ(UPDTMountVolume("/dev/sdb1", "/mnt/x", 0), f.result);
        EXPECT_EQ(t.Log(), Texts{"updater.c:N Fail to make directory [/mnt/x]"});
        EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/mnt/x]"});
    }
    t.Plan("mkdir", {});
    t.Commands();
}

TEST(UPDTMountVolume, DeviceAlreadyMountedThereIsNotMountedAgain)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    MountListed("ubi0:rootfs", "/tmpRoot");
    EXPECT_EQ(UPDTMountVolume("ubi0:rootfs", "/tmpRoot", 1), 0);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N root [ubi0:rootfs] is already mounted on [/tmpRoot]"});
    EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/tmpRoot]"});

    // The device is compared exactly: another spelling is mounted over it.
    EXPECT_EQ(UPDTMountVolume("UBI0:rootfs", "/tmpRoot", 1), 0);
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/tmpRoot]", "mount [-t] [ubifs] [UBI0:rootfs] [/tmpRoot]"}));
    EXPECT_EQ(t.Log(), Texts{});
}

TEST(UPDTMountVolume, OutsideValuesAreSingleWordsAndRunNothingElse)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    EXPECT_EQ(UPDTMountVolume("/dev/a b", "/mnt/x;touch /tmp/bad1 $(touch /tmp/bad2) 'q'", 0), 0);
    EXPECT_EQ(t.Commands(),
              (Texts{"/bin/mkdir -p '/mnt/x;touch /tmp/bad1 $(touch /tmp/bad2) '\\''q'\\''' > /dev/null 2>&1",
                     "/bin/mount  '/dev/a b' '/mnt/x;touch /tmp/bad1 $(touch /tmp/bad2) '\\''q'\\'''"}));
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/mnt/x;touch /tmp/bad1 $(touch /tmp/bad2) 'q']",
                                "mount [/dev/a b] [/mnt/x;touch /tmp/bad1 $(touch /tmp/bad2) 'q']"}));
    EXPECT_NE(access("/tmp/bad1", F_OK), 0);
    EXPECT_NE(access("/tmp/bad2", F_OK), 0);
}

TEST(UPDTMountRootPartition, CommandTextsResultsAndLogLines)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    EXPECT_EQ(t.Commands(), (Texts{"/bin/mkdir -p /tmpRoot > /dev/null 2>&1", "/bin/mount /dev/sda1 /tmpRoot"}));
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/tmpRoot]", "mount [/dev/sda1] [/tmpRoot]"}));
    EXPECT_EQ(t.Log(), Texts{});

    t.Plan("mount", {Outcome::Exit(32)});
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 32);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"});
    t.Plan("mount", {Outcome::SignalWithShell(SIGKILL)});
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 128 + SIGKILL);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"});
    t.Plan("mount", {});

    t.Plan("mkdir", {Outcome::Exit(1)});
    t.Calls();
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 1);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N fail to make directory :/tmpRoot"});
    EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/tmpRoot]"});
}

TEST(UPDTMountRootPartition, Md0AlreadyListedOnTmpRootIsNotMountedAgain)
{
    Tree t;
    ASSERT_NO_FATAL_FAILURE(t.Enter());
    MountListed("/dev/md0", "/tmpRoot");
    EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N already mounted. dev=/dev/md0, path=/tmpRoot"});
    EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/tmpRoot]"});

    // Another device there does not stop the mount.
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/tmpRoot]", "mount [/dev/sda1] [/tmpRoot]"}));
    EXPECT_EQ(t.Log(), Texts{});
}

}  // namespace shell_mount_test
