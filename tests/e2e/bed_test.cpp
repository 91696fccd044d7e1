// The simulated appliance itself: isolation, devices, stand-ins, the system
// log and the progress reader, driven with the real shell of the root.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "bed.h"
#include "files.h"

namespace bed_test {

using bed::Appliance;
using bed::Call;
using bed::Outcome;
using bed::Result;
using bed::RunOptions;

namespace {

// Runs a shell command inside the root the way the updater is run.
Result Shell(Appliance &app, const std::string &cmd)
{
    RunOptions r;
    r.argv0 = "sh";
    r.program = "/bin/sh";
    r.place_updater = false;
    r.args = {"-c", cmd};
    return app.Run(r);
}

// The host with more in its /usr, as the driver sees it: an overlay over the
// driver's /usr, in its private namespace (the host never sees it), holding
// these executables (path under /usr -> bytes). Appliances made while it
// lives are built over it.
class HostUsrWith {
public:
    explicit HostUsrWith(const std::map<std::string, std::string> &programs)
    {
        bed::EnterDriverNamespace();
        char tmpl[] = "/tmp/host-usr-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            files::Fail("mkdtemp");
        dir_ = tmpl;
        for (const auto &[path, bytes] : programs)
            files::Replace(dir_ + "/upper/" + path, bytes, 0755);
        files::MkdirP(dir_ + "/work");
        const std::string opts = "lowerdir=/usr,upperdir=" + dir_ + "/upper,workdir=" + dir_ + "/work";
        if (mount("overlay", "/usr", "overlay", 0, opts.c_str()) != 0)
            files::Fail("overlay /usr");
    }
    ~HostUsrWith()
    {
        umount2("/usr", MNT_DETACH);
        std::filesystem::remove_all(dir_);
    }
    HostUsrWith(const HostUsrWith &) = delete;
    HostUsrWith &operator=(const HostUsrWith &) = delete;

private:
    std::string dir_;
};

}  // namespace

TEST(Bed, DevicesAreBlockNodesOverLoopDevicesOfTheTestsOwn)
{
    Appliance app;
    for (const char *dev : {"qiraboot1", "qiraboot2", "sda1"}) {
        struct stat st;
        ASSERT_EQ(lstat(app.Path(std::string("/dev/") + dev).c_str(), &st), 0) << dev;
        EXPECT_TRUE(S_ISBLK(st.st_mode)) << dev;
        std::string backing = files::Read("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                          std::to_string(minor(st.st_rdev)) + "/loop/backing_file");
        EXPECT_NE(backing.find(app.root().substr(0, app.root().rfind('/'))), std::string::npos) << backing;
        EXPECT_EQ(files::Read("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev)) + "/loop/autoclear"),
                  "1\n");
    }
    // Only the appliance's own nodes: none of the host's disks.
    Result r = Shell(app, "ls /dev | sort | tr '\\n' ' '");
    EXPECT_EQ(r.out, "full log null qiraboot1 qiraboot2 random sda1 urandom zero ") << r.Describe();

    // The real mount program mounts them inside the run; the run's mounts
    // vanish with it and are reported when left behind.
    r = Shell(app, "mkdir -p /tmpRoot && mount /dev/sda1 /tmpRoot && cat /tmpRoot/etc.defaults/VERSION"
                   " && mkdir -p /tmp/bootmnt && mount -t ext2 /dev/qiraboot2 /tmp/bootmnt");
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_NE(r.out.find("majorversion=\"5\""), std::string::npos) << r.out;
    EXPECT_EQ(r.mounts_left, (std::vector<std::string>{"/tmpRoot", "/tmp/bootmnt"}));
    r = Shell(app, "grep -c ' /tmpRoot ' /proc/mounts");
    EXPECT_EQ(r.out, "0\n");

    // The driver reads what a run wrote onto a device.
    r = Shell(app, "mount -t ext2 /dev/qiraboot2 /tmp/bootmnt && echo new > /tmp/bootmnt/zImage && "
                   "umount /tmp/bootmnt");
    ASSERT_EQ(r.status, 0) << r.Describe();
    std::string dir = app.MountDevice("qiraboot2");
    EXPECT_EQ(files::Read(dir + "/zImage"), "new\n");
    app.UnmountDevice("qiraboot2");
}

TEST(Bed, RaidApplianceHasMd0AndSaysSo)
{
    bed::Options o;
    o.raid = true;
    Appliance app(o);
    EXPECT_TRUE(app.Exists("/dev/md0"));
    EXPECT_FALSE(app.Exists("/dev/sda1"));
    EXPECT_NE(app.Read("/etc.defaults/qirainfo.conf").find("supportraid=\"yes\""), std::string::npos);
}

TEST(Bed, RunIsChrootedWithPrivateTmpAndHostUntouched)
{
    Appliance app;
    // A file the host would see if the run escaped.
    Result r = Shell(app, "echo inside > /tmp/bed-escape-check; pwd; ls /volume1; test -d /initrd && echo initrd;"
                          " echo $$");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/\nupd@te\ninitrd\n2\n");
    EXPECT_EQ(app.Read("/tmp/bed-escape-check"), "inside\n");
    struct stat st;
    EXPECT_NE(stat("/proc/1/root/tmp/bed-escape-check", &st), 0);

    bed::Options net;
    net.net_install = true;
    Appliance ni(net);
    EXPECT_FALSE(ni.Exists("/initrd"));
}

// The helpers that mount, umount and fsck look for ("mount.<type>" in /sbin
// and its fs.d, fs; "fsck.<type>" there, in /etc/fs and on the path) are no
// part of the appliance, whatever the host has installed: mtd-utils brings a
// mount.ubifs that runs mount again, nfs-common and others bring more. The
// root shows none of them, and mount and umount do the same work with them on
// the host as without.
TEST(Bed, HostsFileSystemHelpersAreNotTheAppliances)
{
    // Each helper leaves a mark in the root and hands on as the real ones do.
    const std::string mark = "#!/bin/sh\ntouch \"/ran-${0##*/}\"\n";
    HostUsrWith host({{"sbin/mount.ubifs", mark + "exec mount -i -t ubifs \"$@\"\n"},
                      {"sbin/mount.ext4", mark + "exec mount -i -t ext4 \"$@\"\n"},
                      {"sbin/fs.d/mount.ext2", mark + "exec mount -i -t ext2 \"$@\"\n"},
                      {"sbin/umount.ext4", mark + "exec umount -i \"$@\"\n"},
                      {"sbin/fsck.qirafs", mark},
                      {"bin/fsck.qirafs2", mark}});
    Appliance app;
    app.Record("mount");
    app.Record("umount");
    Result r = Shell(app, "mkdir -p /tmpRoot /tmp/bootmnt; mount -t ubifs ubi0:rootfs /tmpRoot 2>/dev/null;"
                          " mount /dev/sda1 /tmpRoot && umount -f /tmpRoot &&"
                          " mount /dev/qiraboot2 /tmp/bootmnt && umount /tmp/bootmnt");
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.ArgsOf("mount"), (bed::ArgList{{"-t", "ubifs", "ubi0:rootfs", "/tmpRoot"},
                                               {"/dev/sda1", "/tmpRoot"},
                                               {"/dev/qiraboot2", "/tmp/bootmnt"}}));
    EXPECT_EQ(r.ArgsOf("umount"), (bed::ArgList{{"-f", "/tmpRoot"}, {"/tmp/bootmnt"}}));
    EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();

    r = Shell(app,
              "ls / /sbin /sbin/fs.d /sbin/fs /bin /etc /etc/fs 2>/dev/null | grep -E '^(ran-|u?mount\\.|fsck\\.)'");
    EXPECT_EQ(r.out, "") << r.Describe();
}

TEST(Bed, StandInsRecordArgumentsExactlyAndTakeThePlannedOutcome)
{
    Appliance app;
    app.Plan("insmod", {Outcome::Run(), Outcome::Exit(3, "said something\n"), Outcome::Signal(SIGKILL)});
    Result r = Shell(app, "/sbin/insmod 'a b' '' \"$(printf 'x\\ny')\"; echo \"rc=$?\";"
                          "/sbin/insmod second; echo \"rc=$?\";"
                          "/sbin/insmod third; echo \"rc=$?\"; /sbin/insmod fourth; echo \"rc=$?\";"
                          "/usr/qira/bin/nanddump -f x; /sbin/poweroff; echo \"rc=$?\"");
    EXPECT_EQ(r.out, "rc=0\nsaid something\nrc=3\nrc=137\nrc=137\nrc=0\n") << r.Describe();
    EXPECT_EQ(r.calls, (std::vector<Call>{{"insmod", {"a b", "", "x\ny"}},
                                          {"insmod", {"second"}},
                                          {"insmod", {"third"}},
                                          {"insmod", {"fourth"}},
                                          {"nanddump", {"-f", "x"}},
                                          {"poweroff", {}}}));
    // Calls of a later run are that run's only.
    r = Shell(app, "/usr/qira/etc/rc.d/J30DisableNCQ.sh");
    EXPECT_EQ(r.calls, (std::vector<Call>{{"J30DisableNCQ.sh", {}}}));
    EXPECT_EQ(app.Calls().size(), 7u);

    // Stand-ins shared with the unit tests do their work behind the recorder.
    r = Shell(app, "/sbin/sfdisk -l -uS -N1 /dev/sda");
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n");
    EXPECT_EQ(r.calls, (std::vector<Call>{{"sfdisk", {"-l", "-uS", "-N1", "/dev/sda"}}}));
    r = Shell(app, "/bin/get_key_value /etc.defaults/qirainfo.conf unique");
    EXPECT_EQ(r.out, "qira_x86_qn300\n");
    EXPECT_EQ(r.calls, (std::vector<Call>{{"get_key_value", {"/etc.defaults/qirainfo.conf", "unique"}}}));
    app.Plan("sfdisk", {Outcome::Exit(1)});
    EXPECT_EQ(Shell(app, "/sbin/sfdisk -l -uS -N1 /dev/sda").status, 1);

    // A removed stand-in is absent, also where the host has the program.
    app.RemoveStandIn("insmod");
    app.RemoveStandIn("J30DisableNCQ.sh");
    r = Shell(app,
              "test -e /sbin/insmod || echo no-insmod; test -e /usr/qira/etc/rc.d/J30DisableNCQ.sh || echo no-ncq");
    EXPECT_EQ(r.out, "no-insmod\nno-ncq\n");
}

TEST(Bed, RecordedProgramDoesItsOwnWorkUnlessPlannedOtherwise)
{
    Appliance app;
    app.Record("mkdir");
    Result r = Shell(app, "mkdir -p '/a b/c' && test -d '/a b/c' && echo made");
    EXPECT_EQ(r.out, "made\n") << r.Describe();
    EXPECT_EQ(r.calls, (std::vector<Call>{{"mkdir", {"-p", "/a b/c"}}}));

    // Planned output comes byte for byte; a new plan starts at its first
    // outcome, whatever calls came before.
    const std::string odd = " two  blanks\\n %s 'q' \"$x\"\n\tend";
    app.Plan("mkdir", {Outcome::Exit(2, odd)});
    r = Shell(app, "mkdir /d1; echo \"rc=$?\"");
    EXPECT_EQ(r.out, odd + "rc=2\n");
    app.Plan("mkdir", {Outcome::Exit(3), Outcome::Run()});
    r = Shell(app, "mkdir /d2; echo \"rc=$?\"; mkdir /d3; echo \"rc=$?\"; mkdir /d4; echo \"rc=$?\"");
    EXPECT_EQ(r.out, "rc=3\nrc=0\nrc=0\n");
    EXPECT_FALSE(app.Exists("/d1"));
    EXPECT_FALSE(app.Exists("/d2"));
    EXPECT_TRUE(app.Exists("/d3"));
    EXPECT_TRUE(app.Exists("/d4"));

    // Killed alone, the shell that started it goes on; killed with its
    // shell, nothing after it in that shell runs.
    app.Plan("mkdir", {Outcome::Signal(SIGTERM)});
    r = Shell(app, "sh -c 'mkdir /d5; echo \"went on $?\"'; echo \"rc=$?\"");
    EXPECT_EQ(r.out, "went on 143\nrc=0\n");
    app.Plan("mkdir", {Outcome::SignalWithShell(SIGTERM)});
    r = Shell(app, "sh -c 'mkdir /d5; echo \"went on $?\"'; echo \"rc=$?\"");
    EXPECT_EQ(r.out, "rc=143\n");

    // No plan: the program again.
    app.Plan("mkdir", {});
    r = Shell(app, "mkdir /d5 && echo made");
    EXPECT_EQ(r.out, "made\n");
    EXPECT_TRUE(app.Exists("/d5"));
}

TEST(Bed, CksumStandInPrintsWhatTheChecksumGeneratorWrites)
{
    Appliance app;
    std::string data = "some boot file contents\n";
    app.Write("/tmp/f", data);
    Result r = Shell(app, "/usr/bin/cksum -o 3 /tmp/f; cksum -o 1 /tmp/f; echo \"rc=$?\"");
    EXPECT_EQ(r.out, std::to_string(bed::Cksum(data)) + " " + std::to_string(data.size()) + " /tmp/f\nrc=1\n");
    EXPECT_EQ(r.calls, (std::vector<Call>{{"cksum", {"-o", "3", "/tmp/f"}}, {"cksum", {"-o", "1", "/tmp/f"}}}));
    EXPECT_EQ(bed::Cksum(""), 4294967295u);  // POSIX cksum of no bytes

    // Entry: CRC, size, name, size + sample position, sum of the four bytes.
    EXPECT_EQ(bed::ChecksumEntry("f", "0123456789", 2),
              std::to_string(bed::Cksum("0123456789")) + " 10 f 12 " + std::to_string('2' + '3' + '4' + '5') + "\n");
    // A position too near the end is moved back by 4, as the verifier reads.
    EXPECT_EQ(bed::ChecksumEntry("f", "0123456789", 9),
              std::to_string(bed::Cksum("0123456789")) + " 10 f 19 " + std::to_string('5' + '6' + '7' + '8') + "\n");
    EXPECT_EQ(bed::ChecksumEntry("e", ""), std::to_string(bed::Cksum("")) + " 0 e 0 2767\n");
    std::string file = bed::ChecksumFile({{"a", "0123456789"}, {"b", "xy"}});
    EXPECT_NE(file.find("# Qiracksum 12 "), std::string::npos) << file;
}

TEST(Bed, SyslogProgressFifoAndKernelFilesAreObserved)
{
    Appliance app;
    app.SetKernelFile("qira_hw_version", "QX-9-j2\n");
    Result r = Shell(
        app, "logger -p user.err 'first: message'; logger -p user.info second;"
             "for v in 'A:0:      ' 'P:100:      ' 'P:5:      '; do printf '%s' \"$v\" 1<>/tmp/update.progress; done;"
             "cat /proc/sys/kernel/qira_hw_version; printf 1 > /proc/sys/kernel/qira_install_flag");
    EXPECT_EQ(r.status, 0) << r.Describe();
    ASSERT_EQ(r.syslog.size(), 2u) << r.Describe();
    EXPECT_EQ(r.syslog[0].priority, 3);
    EXPECT_EQ(r.syslog[0].message, "first: message");
    EXPECT_EQ(r.syslog[1].priority, 6);
    EXPECT_EQ(r.syslog[1].message, "second");
    EXPECT_EQ(r.progress, (std::vector<std::string>{"A:0", "P:100", "P:5"}));
    EXPECT_EQ(r.progress_file, "P:5:        ");
    EXPECT_EQ(app.Read("/tmp/update.progress"), "P:5:        ");
    EXPECT_EQ(r.out, "QX-9-j2\n");
    EXPECT_EQ(app.KernelFile("qira_install_flag"), "1");
}

TEST(Bed, ManySyslogLinesDoNotStallTheRun)
{
    Appliance app;
    Result r = Shell(app, "i=0; while [ $i -lt 60 ]; do logger \"line $i\"; i=$((i+1)); done");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.syslog.size(), 60u);
    EXPECT_EQ(r.syslog[59].message, "line 59");
}

TEST(Bed, TimeoutKillsTheWholeRun)
{
    Appliance app;
    RunOptions ro;
    ro.argv0 = "sh";
    ro.program = "/bin/sh";
    ro.place_updater = false;
    ro.args = {"-c", "sleep 100 & mount /dev/sda1 /tmpRoot; sleep 100"};
    ro.timeout_s = 1;
    Result r = app.Run(ro);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited);
    EXPECT_LT(r.seconds, 10);
}

TEST(Bed, RemoveTakesTheWholeTreeAndALinkButNeverWhatALinkNames)
{
    Appliance app;
    app.Write("/keep/file", "kept\n");
    app.Write("/gone/a/b/file", "x");
    // Relative: they name the same files from the host's side of the root.
    app.Symlink("../../keep", "/gone/a/to-keep");
    app.Symlink("../keep/file", "/gone/file-link");
    app.Symlink("keep", "/dir-link");
    app.Remove("/gone");
    app.Remove("/dir-link");
    app.Remove("/never/there");
    EXPECT_FALSE(app.Exists("/gone"));
    EXPECT_FALSE(app.Exists("/dir-link"));
    EXPECT_EQ(app.Read("/keep/file"), "kept\n");
}

TEST(Bed, XzTarGivesTheSameBytesForTheSameTreeAndOthersForAnother)
{
    const std::map<std::string, std::string> tree = {{"a/one", "1\n"}, {"two", "2\n"}};
    const std::string first = bed::XzTar(tree);
    EXPECT_EQ(bed::XzTar(tree), first);
    EXPECT_NE(bed::XzTar({{"a/one", "1\n"}, {"two", "3\n"}}), first);
    Appliance app;
    app.Write("/t.tgz", first);
    Result r = Shell(app, "xz -dc /t.tgz | tar -xOf - ./a/one ./two");
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, "1\n2\n") << r.Describe();
}

TEST(Bed, PatchHoldsVerifiedBootFilesAndARealXzArchive)
{
    Appliance app;
    bed::Patch().Marker("noflashupdate").Build(app);
    Result r = Shell(
        app, "cd /volume1/upd@te && ls -A | tr '\\n' ' ' && xz -dc hda1.tgz | tar -tf - | sort | tr '\\n' ' '"
             " && while read crc size name off sum; do case $crc in '#') continue;; esac;"
             " set -- $(cksum -o 3 $name); [ \"$1 $2\" = \"$crc $size\" ] || echo bad $name; done < checksum.qira");
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out,
              "H2OFFT-Lx64 VERSION bios.ROM checksum.qira grub_cksum.qira hda1.tgz indexdb.tgz isfl_drv_x64.ko "
              "isfl_drv_x64_3_2_40.ko lfdd_drv.ko lfdd_drv_3_2_40.ko noflashupdate packages platform.ini "
              "qirahdpack_img.tgz rd.gz zImage ./ ./etc/ ./etc/VERSION ./usr/ ./usr/bin/ ./usr/bin/appliance-tool ")
        << r.Describe();
    EXPECT_NE(app.Read("/volume1/upd@te/VERSION").find("unique=\"qira_x86_qn300\"\nmajorversion=\"5\"\n"),
              std::string::npos);
}

TEST(Bed, PatchCarriesTheBiosToolAsARecordedStandInAndModulesOfTheirOwn)
{
    Appliance app;
    bed::Patch patch;
    std::set<std::string> modules;
    for (const std::string &name : bed::kBiosModules)
        modules.insert(patch.Get(name));
    EXPECT_EQ(modules.size(), bed::kBiosModules.size());
    EXPECT_EQ(modules.count(""), 0u);

    patch.Build(app);
    app.Plan(bed::kBiosTool, {Outcome::Exit(7, "flashed\n")});
    Result r = Shell(app, "cd /volume1/upd@te && ./H2OFFT-Lx64 bios.ROM -N; echo \"rc=$?\"");
    EXPECT_EQ(r.out, "flashed\nrc=7\n") << r.Describe();
    EXPECT_EQ(r.ArgsOf(bed::kBiosTool), (bed::ArgList{{"bios.ROM", "-N"}}));
}

}  // namespace bed_test
