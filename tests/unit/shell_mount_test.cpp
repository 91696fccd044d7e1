// Shell commands and mounts of the updater: results and log lines of
// UPDTExecute, the forced unmount and the two mount functions, and the
// command texts they run, observed through a recording shell and stand-ins
// for mkdir, mount and umount in the private tree.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sandbox.h"
#include "syslog_capture.h"
#include "test_util.h"
#include "updt_shell.h"

namespace {

using Texts = std::vector<std::string>;

const std::string kSource = "updater.c:";

// The digits at `pos` of `text`; "" when there are none.
std::string Digits(const std::string &text, size_t pos)
{
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        end++;
    return text.substr(pos, end - pos);
}

void WriteScript(const std::string &path, const std::string &text)
{
    unlink(path.c_str());
    WriteFile(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// The private tree with its syslog socket, a shell that records every
// command text it is given with -c, and stand-ins for the mount tools. Each
// stand-in appends "NAME [arg]..." to /tmp/calls and then does what
// /tmp/plan.NAME says: "exit N", "kill SIG" (the tool dies by SIG; its shell
// then exits with 128 + SIG) or "killshell SIG" (the tool and its shell both
// die by SIG, as with a signal to their process group); else it exits 0.
class Tree {
public:
    void Enter()
    {
        std::string err;
        ASSERT_TRUE(sandbox::Enter(&err)) << err;
        ASSERT_TRUE(log_.Start(&err)) << err;
        WriteScript("/usr/bin/sh", "#!/usr/bin/dash\n"
                                   "if [ \"$1\" = -c ]; then\n"
                                   "    for a; do last=$a; done\n"
                                   "    printf '%s\\n' \"$last\" >> /tmp/commands\n"
                                   "fi\n"
                                   "exec /usr/bin/dash \"$@\"\n");
        for (const char *tool : {"mkdir", "mount", "umount"})
            WriteScript(std::string("/usr/bin/") + tool,
                        std::string("#!/usr/bin/dash\n") + "{ printf '%s' " + tool +
                            "; for a; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> /tmp/calls\n"
                            "[ -f /tmp/plan." +
                            tool +
                            " ] || exit 0\n"
                            "read what arg < /tmp/plan." +
                            tool +
                            "\n"
                            "case $what in\n"
                            "exit) exit $arg ;;\n"
                            "kill) kill -$arg $$ ;;\n"
                            "killshell) kill -$arg $PPID $$ ;;\n"
                            "esac\n"
                            "sleep 5\n"
                            "exit 126\n");
    }

    void Plan(const std::string &tool, const std::string &what) { WriteFile("/tmp/plan." + tool, what + "\n"); }

    // What ran since the last call: command texts and stand-in calls.
    Texts Commands() { return TakeLines("/tmp/commands"); }
    Texts Calls() { return TakeLines("/tmp/calls"); }
    // The log lines since the last call, all at LOG_ERR.
    Texts RawLog()
    {
        Texts texts;
        for (const SyslogCapture::Entry &e : log_.Take()) {
            EXPECT_EQ(e.priority, LOG_ERR) << e.text;
            texts.push_back(e.text);
        }
        return texts;
    }
    // The same with "updater.c:<line> " shown as "updater.c:N ".
    Texts Log()
    {
        Texts texts;
        for (std::string text : RawLog()) {
            size_t digits = 0;
            if (text.rfind(kSource, 0) == 0)
                digits = Digits(text, kSource.size()).size();
            if (digits != 0)
                text.replace(kSource.size(), digits, "N");
            texts.push_back(text);
        }
        return texts;
    }

private:
    static Texts TakeLines(const std::string &path)
    {
        Texts lines;
        std::string text = ReadFile(path);
        unlink(path.c_str());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            lines.push_back(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return lines;
    }

    SyslogCapture log_;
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
    t.Enter();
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
        Texts log = t.RawLog();
        ASSERT_EQ(log.size(), 1u);
        // "%s:%d %s(%d): ...": the same source line twice.
        std::string line = Digits(log[0], kSource.size());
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

TEST(UPDTUmountForce, ResultIsTheExitStatusOfUmount)
{
    Tree t;
    t.Enter();
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 0);
    EXPECT_EQ(t.Commands(), Texts{"/bin/umount -f /tmpRoot"});
    EXPECT_EQ(t.Calls(), Texts{"umount [-f] [/tmpRoot]"});

    t.Plan("umount", "exit 32");
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 32);
    t.Plan("umount", "kill 9");
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 128 + SIGKILL);
    t.Plan("umount", "killshell 15");
    EXPECT_EQ(UPDTUmountForce("/tmpRoot"), 128 + SIGTERM);
    t.Calls();
    t.Commands();
    EXPECT_EQ(t.Log(), Texts{});  // it logs nothing

    // A directory with blanks and shell syntax is one argument and runs nothing else.
    t.Plan("umount", "exit 0");
    EXPECT_EQ(UPDTUmountForce("/mnt/a b;touch /tmp/bad $(touch /tmp/bad)"), 0);
    EXPECT_EQ(t.Commands(), Texts{"/bin/umount -f '/mnt/a b;touch /tmp/bad $(touch /tmp/bad)'"});
    EXPECT_EQ(t.Calls(), Texts{"umount [-f] [/mnt/a b;touch /tmp/bad $(touch /tmp/bad)]"});
    EXPECT_NE(access("/tmp/bad", F_OK), 0);
}

TEST(UPDTMountVolume, CommandTextsAndResults)
{
    Tree t;
    t.Enter();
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
        const char *plan;
        int result;
    } failures[] = {{"exit 32", 32}, {"exit 1", 1}, {"kill 9", 128 + SIGKILL}, {"killshell 15", 128 + SIGTERM}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.plan);
        t.Plan("mount", f.plan);
        EXPECT_EQ(UPDTMountVolume("/dev/sdb1", "/mnt/x", 0), f.result);
        EXPECT_EQ(t.Log(), Texts{"updater.c:N Fail to mount volume [/dev/sdb1] on [/mnt/x]"});
        EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/mnt/x]", "mount [/dev/sdb1] [/mnt/x]"}));
    }
    unlink("/tmp/plan.mount");

    // A failed mkdir ends it before the mount.
    for (const auto &f : failures) {
        SCOPED_TRACE(f.plan);
        t.Plan("mkdir", f.plan);
        EXPECT_EQ(UPDTMountVolume("/dev/sdb1", "/mnt/x", 0), f.result);
        EXPECT_EQ(t.Log(), Texts{"updater.c:N Fail to make directory [/mnt/x]"});
        EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/mnt/x]"});
    }
    unlink("/tmp/plan.mkdir");
    t.Commands();
}

TEST(UPDTMountVolume, DeviceAlreadyMountedThereIsNotMountedAgain)
{
    Tree t;
    t.Enter();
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
    t.Enter();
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
    t.Enter();
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    EXPECT_EQ(t.Commands(), (Texts{"/bin/mkdir -p /tmpRoot > /dev/null 2>&1", "/bin/mount /dev/sda1 /tmpRoot"}));
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/tmpRoot]", "mount [/dev/sda1] [/tmpRoot]"}));
    EXPECT_EQ(t.Log(), Texts{});

    t.Plan("mount", "exit 32");
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 32);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"});
    t.Plan("mount", "killshell 9");
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 128 + SIGKILL);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"});
    unlink("/tmp/plan.mount");

    t.Plan("mkdir", "exit 1");
    t.Calls();
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 1);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N fail to make directory :/tmpRoot"});
    EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/tmpRoot]"});
}

TEST(UPDTMountRootPartition, Md0AlreadyListedOnTmpRootIsNotMountedAgain)
{
    Tree t;
    t.Enter();
    MountListed("/dev/md0", "/tmpRoot");
    EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
    EXPECT_EQ(t.Log(), Texts{"updater.c:N already mounted. dev=/dev/md0, path=/tmpRoot"});
    EXPECT_EQ(t.Calls(), Texts{"mkdir [-p] [/tmpRoot]"});

    // Another device there does not stop the mount.
    EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    EXPECT_EQ(t.Calls(), (Texts{"mkdir [-p] [/tmpRoot]", "mount [/dev/sda1] [/tmpRoot]"}));
    EXPECT_EQ(t.Log(), Texts{});
}
