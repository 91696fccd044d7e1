// The pre-update analysis, end to end in the simulated appliance: every
// refusal with its exit code, stage A, its system log lines and the sentence
// it leaves for the user; the system partition's size, the room for the
// packages and the system on the disk in a network install; a passing
// analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/mount.h>

#include "analysis_util.h"
#include "bed.h"

namespace analysis_test {

using namespace analysis;
using namespace bed;

namespace {

const char kStartFlash[] = "==== Start flash update ====";

// Everything a run logs when the analysis ends it with `code`: the start,
// the NCQ script of a network install, the analysis' own lines, its failure
// line and the final report.
Lines_t Refused(bool net, const Lines_t &lines, int code)
{
    Lines_t all = {kStart};
    if (net)
        all.push_back(kNcq);
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back("fail to analyze, error = " + std::to_string(code) + ", <errno>");
    all.push_back("Failed to accomplish the update! (errno = " + std::to_string(code) + ")");
    return all;
}

// A passing analysis: the lines up to the flash block.
Lines_t Passed(bool net, const Lines_t &lines)
{
    Lines_t all = {kStart};
    if (net)
        all.push_back(kNcq);
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back(kStartFlash);
    return all;
}

// The lines of a run up to and including the start of the flash block.
Lines_t UpToFlash(const Result &r)
{
    Lines_t lines = r.Log();
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == kStartFlash)
            return Lines_t(lines.begin(), lines.begin() + long(i) + 1);
    return lines;
}

struct Case {
    const char *what;
    std::function<void(Appliance &, Patch &)> setup;  // before the patch is built
    int code;
    Lines_t lines;         // the analysis' own lines
    std::string sentence;  // extramsg in the message file; "" for no message file
    std::function<void(Appliance &)> after_build = nullptr;
};

struct Table {
    bool net = false;
    bool raid = false;
    std::string patch_dir = "/volume1/upd@te";
};

// Runs each case on the same appliance, put back to its defaults first.
void RunCases(Appliance &app, const Table &t, const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app.SetSystemVersion(kSystemVersion);
        app.SetPlatform(DefaultPlatform(t.raid));
        app.Remove("/tmp/update.message");
        app.Remove("/etc/sfdisk.table");
        app.Remove(t.patch_dir);
        Patch patch;
        c.setup(app, patch);
        patch.Build(app, t.patch_dir);
        if (c.after_build)
            c.after_build(app);
        RunOptions ro;
        ro.argv0 = t.patch_dir + "/updater";
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, c.code) << r.Describe();
        if (c.code == 0) {
            EXPECT_EQ(UpToFlash(r), Passed(t.net, c.lines)) << r.Describe();
            ASSERT_FALSE(r.progress.empty());
            EXPECT_EQ(r.progress.back(), "R:0");
        } else {
            EXPECT_EQ(r.Log(), Refused(t.net, c.lines, c.code)) << r.Describe();
            EXPECT_EQ(r.progress, (Lines_t{"A:0", "A:-" + std::to_string(c.code)}));
        }
        EXPECT_EQ(app.MessageFile(), c.sentence.empty() ? "" : Extramsg(c.sentence));
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
    }
}

std::function<void(Appliance &, Patch &)> SystemVersion(const std::string &major, const std::string &minor,
                                                        const std::string &build = "7000")
{
    return [=](Appliance &app, Patch &) {
        app.SetSystemVersion(
            With(With(With(kSystemVersion, "majorversion", major), "minorversion", minor), "buildnumber", build));
    };
}

std::function<void(Appliance &, Patch &)> PatchVersion(const std::string &key, const std::string &value)
{
    return [=](Appliance &, Patch &p) { p.Version(key, value); };
}

const auto kDefaults = [](Appliance &, Patch &) {};

// The partition table that the sfdisk stand-in lists: partition 1 with
// `sectors` sectors, partition 3 starting at `start3` (none when 0).
std::function<void(Appliance &, Patch &)> Disk(unsigned long sectors, unsigned long start3,
                                               const std::string &extract = "2048")
{
    return [=](Appliance &app, Patch &p) {
        std::string table;
        if (sectors != 0)
            table += "/dev/sda1 2048 " + std::to_string(2048 + sectors - 1) + " " + std::to_string(sectors) +
                     " fd Linux raid autodetect\n";
        table += "/dev/sda2 4982528 9176831 4194304 fd Linux raid autodetect\n";
        if (start3 != 0)
            table += "/dev/sda3 " + std::to_string(start3) + " 3907015007 " + std::to_string(3907015007 - start3 + 1) +
                     " fd Linux raid autodetect\n";
        app.Write("/etc/sfdisk.table", table);
        p.Version("extractsize", extract);
    };
}

}  // namespace

TEST(Analysis, RunningSystemAndModelAreCheckedOutsideNetworkInstall)
{
    Appliance app;
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";
    RunCases(
        app, {},
        {
            {"patch of another model",
             PatchVersion("unique", "qira_x86_qn400"),
             12,
             {build, "Org Unique = [qira_x86_qn300], New Unique=[qira_x86_qn400]"},
             ""},
            {"model names that differ only in case", PatchVersion("unique", "QIRA_X86_qn300"), 0, {build}, ""},
            {"system of major version 1", SystemVersion("1", "9"), 13, {"orgMajorVersion=1, patch version: 5"}, ""},
            {"patch of major version 1",
             [](Appliance &, Patch &p) { p.Version("majorversion", "1").Version("minorversion", "9"); },
             13,
             {"orgMajorVersion=5, patch version: 1"},
             ""},
            {"system 2.0", SystemVersion("2", "0"), 20, {"orgVXOVersion=200"}, "Please upgrade to VXO 2.1 first."},
            {"system 2.1", SystemVersion("2", "1"), 20, {"orgVXOVersion=201"}, "Please upgrade to VXO 4.3 first."},
            {"system 4.2", SystemVersion("4", "2"), 20, {"orgVXOVersion=402"}, "Please upgrade to VXO 4.3 first."},
            {"system 4.3", SystemVersion("4", "3"), 20, {"orgVXOVersion=403"}, "Please upgrade to VXO 5.0 first."},
            {"system 4.99", SystemVersion("4", "99"), 20, {"orgVXOVersion=499"}, "Please upgrade to VXO 5.0 first."},
            {"equal build numbers",
             SystemVersion("5", "0", "7100"),
             10,
             {"orgBuildNumber = 7100, newBuildNumber=7100"},
             ""},
            {"older patch build",
             SystemVersion("5", "0", "7101"),
             10,
             {"orgBuildNumber = 7101, newBuildNumber=7100"},
             ""},
        });
}

TEST(Analysis, UnreadableVersionsOfPatchAndSystem)
{
    Appliance app;
    const std::string file = "the file [/volume1/upd@te/VERSION]";
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";
    RunCases(
        app, {},
        {
            {"no VERSION", [](Appliance &, Patch &p) { p.Remove("VERSION"); }, 7, {file}, ""},
            {"empty VERSION", [](Appliance &, Patch &p) { p.Remove("VERSION").File("VERSION", ""); }, 7, {file}, ""},
            {"VERSION without the owner-read bit",
             kDefaults,
             7,
             {file},
             "",
             [](Appliance &a) { chmod(a.Path("/volume1/upd@te/VERSION").c_str(), 0266); }},
            {"VERSION is a directory",
             [](Appliance &, Patch &p) { p.Remove("VERSION"); },
             7,
             {file},
             "",
             [](Appliance &a) { a.Mkdir("/volume1/upd@te/VERSION"); }},
            {"VERSION without extractsize",
             [](Appliance &, Patch &p) { p.RemoveVersionKey("extractsize"); },
             7,
             {"Fail to get patch size"},
             ""},
            {"VERSION without qirahdpackimgextractsize",
             [](Appliance &, Patch &p) { p.RemoveVersionKey("qirahdpackimgextractsize"); },
             7,
             {"Fail to get qirahdpack size"},
             ""},
            {"patch build number 0",
             PatchVersion("buildnumber", "0"),
             7,
             {"bad buildnumber or version of patch in [/volume1/upd@te/VERSION]: 0, 5, 1"},
             ""},
            {"VERSION without unique", [](Appliance &, Patch &p) { p.RemoveVersionKey("unique"); }, 9, {}, ""},
            {"system without unique",
             [](Appliance &a, Patch &) { a.SetPlatform(Without(DefaultPlatform(false), "unique")); },
             8,
             {"fail to read company in ///etc.defaults/qirainfo.conf"},
             ""},
            {"system without minorversion",
             [](Appliance &a, Patch &) { a.SetSystemVersion(Without(kSystemVersion, "minorversion")); },
             6,
             {"fail to read minor version in ///etc.defaults/VERSION"},
             ""},
            {"system build number 0",
             SystemVersion("5", "0", "0"),
             6,
             {"bad buildnumber or version of system in [/]: 0, 5, 0"},
             ""},
            {"readable again", kDefaults, 0, {build}, ""},
        });
}

TEST(Analysis, SystemPartitionMustHoldTheMainArchiveWithTenMegabytesToSpare)
{
    Appliance app;
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";
    RunCases(
        app, {},
        {
            {"capacity of extract + 10239 KB",
             Disk(24574, 9437184),
             16,
             {"System Partition is not sufficient. (12287 < 12288)"},
             kSysVolumeSentence},
            {"capacity of extract + 10240 KB", Disk(24576, 9437184), 0, {build}, ""},
            {"only the main archive counts",
             [](Appliance &a, Patch &p) {
                 Disk(24576, 9437184)(a, p);
                 p.Version("packageextractsize", "9000000").Version("indexdbextractsize", "9000000");
             },
             0,
             {build},
             ""},
            {"resizable layout counts 361431 KB",
             Disk(530082, 1333332, "351192"),
             16,
             {"System Partition is not sufficient. (361431 < 361432)"},
             kSysVolumeSentence},
            {"resizable layout, one KB less", Disk(273042, 1333332, "351191"), 0, {build}, ""},
            {"third partition too low for a resize",
             Disk(530082, 1333331, "351191"),
             16,
             {"System Partition is not resizeable. (1333331)", "System Partition is not sufficient. (265041 < 361431)"},
             kSysVolumeSentence},
            {"no third partition",
             Disk(530082, 0, "351191"),
             16,
             {"RCPartitionConfigs(/dev/sda3) failed", "System Partition is not sufficient. (265041 < 361431)"},
             kSysVolumeSentence},
            {"no first partition", Disk(0, 9437184), 16, {"RCPartitionConfigs(/dev/sda1) failed"}, kSysVolumeSentence},
        });
    // The partition table is asked for partition 1, then 3, of /dev/sda.
    app.Remove("/etc/sfdisk.table");
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.ArgsOf("sfdisk"), (ArgList{{"-l", "-uS", "-N1", "/dev/sda"}, {"-l", "-uS", "-N3", "/dev/sda"}}));
}

TEST(Analysis, RaidSystemPartitionIsMeasuredOnMd0)
{
    Options o;
    o.raid = true;
    Appliance app(o);  // md0 of 32 MB: 32768 KB
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";
    Table t;
    t.raid = true;
    RunCases(app, t,
             {
                 {"capacity of extract + 10239 KB",
                  PatchVersion("extractsize", "22529"),
                  16,
                  {"System Partition is not sufficient. (32768 < 32769)"},
                  kSysVolumeSentence},
                 {"capacity of extract + 10240 KB", PatchVersion("extractsize", "22528"), 0, {build}, ""},
                 {"md0 is no block device",
                  kDefaults,
                  16,
                  {"Failed to ioctl get size [BLKGETSIZE64]"},
                  kSysVolumeSentence,
                  [](Appliance &a) {
                      a.Remove("/dev/md0");
                      a.Write("/dev/md0", std::string(4096, '\0'));
                  }},
                 {"no md0",
                  kDefaults,
                  16,
                  {"Failed to open [/dev/md0]"},
                  kSysVolumeSentence,
                  [](Appliance &a) { a.Remove("/dev/md0"); }},
             });
    for (const Call &c : app.Calls())
        EXPECT_NE(c.name, "sfdisk") << "the partition table is not read on a RAID platform";
}

TEST(Analysis, PassingAnalysisOutsideNetworkInstallMountsNothing)
{
    Appliance app;
    RecordMountTools(app);
    Patch().Build(app);
    app.Mkdir("/var/packages/Python");  // no package check outside a network install
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(UpToFlash(r), Passed(false, {"orgBuildNumber = 7000, newBuildNumber=7100"})) << r.Describe();
    ASSERT_GE(r.progress.size(), 2u);
    EXPECT_EQ(r.progress[0], "A:0");
    EXPECT_EQ(r.progress[1], "A:10");
    EXPECT_EQ(r.progress.back(), "R:0");
    EXPECT_EQ(app.MessageFile(), "");
    EXPECT_EQ(app.UpdateLog(),
              (Lines_t{"Start of the update...", "Upgrade from version 5.0.0.7000 to version 5.1.0.7100",
                       "Congratulations!! The update has been completed!!"}));
    // Only the copy for system migration after the analysis mounts the
    // system partition.
    EXPECT_EQ(r.ArgsOf("mkdir"), (ArgList{kBackupMkdir, {"-p", "/tmpRoot"}, {"-p", "/tmpRoot/.qira/patch"}}));
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
    EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
}

TEST(Analysis, UbiRootVolumeSkipsTheSystemPartitionAndTheDisk)
{
    Options o;
    o.net_install = true;
    Appliance app(o);
    RecordMountTools(app);
    Patch().Build(app);
    app.SetPlatform(With(DefaultPlatform(false), "support_ubifs_volume", "yes"));
    app.Write("/etc/sfdisk.table", "/dev/sda1 2048 2049 2 fd Linux raid autodetect\n");  // far too small
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(UpToFlash(r), Passed(true, {"orgBuildNumber = 7000, newBuildNumber=7100"})) << r.Describe();
    EXPECT_EQ(r.ArgsOf("sfdisk"), ArgList{});
    EXPECT_EQ(r.ArgsOf("mkdir"), ArgList{kBackupMkdir});
    EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
    EXPECT_EQ(r.ArgsOf("umount"), ArgList{});
}

// ---- network install: room for the packages ---------------------------------

namespace {

struct Volume {
    const char *path;
    const char *size;
    bool read_only = false;
};

struct PackageCase {
    const char *what;
    std::vector<Volume> volumes;  // mounted in this order
    const char *package_size;
    int code;
    Lines_t lines;  // the package check's lines
    std::string sentence;
    bool python = true;
};

}  // namespace

TEST(Analysis, NetworkInstallNeedsAnInternalVolumeWithRoomForTwiceThePackages)
{
    Options o;
    o.net_install = true;
    Appliance app(o);
    app.Record("mount");
    app.Record("umount");
    app.SetDiskSystem(kSystemVersion, "");  // unreadable: the disk does not refuse
    // The patch lies outside the volumes, so that they hold nothing.
    const std::string dir = "/upd/upd@te";
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";
    const std::string short2 =
        "Insufficient capacity for update. Please make sure the volume has at least 2.00 MB available.";
    const std::vector<PackageCase> cases = {
        {"twice the packages exactly free",
         {{"/volume1", "1024k"}},
         "512",
         16,
         {"[CheckPackageSize] Find [1] internal volume, external volume count= [0]", "CheckPackageSize, err=-1"},
         short2},
        {"2000 KB needed",
         {{"/volume1", "1024k"}},
         "1000",
         16,
         {"[CheckPackageSize] Find [1] internal volume, external volume count= [0]", "CheckPackageSize, err=-1"},
         short2},
        {"1022 KB needed on 1020 KB",
         {{"/volume1", "1020k"}},
         "511",
         16,
         {"[CheckPackageSize] Find [1] internal volume, external volume count= [0]", "CheckPackageSize, err=-1"},
         "Insufficient capacity for update. Please make sure the volume has at least 1.00 MB available."},
        {"1022 KB needed on 1024 KB",
         {{"/volume1", "1024k"}},
         "511",
         0,
         {"[CheckPackageSize] Find [1] internal volume, external volume count= [0]", "CheckPackageSize, err=0",
          kDiskUnreadable},
         ""},
        {"the walk goes on to a volume with room and stops there",
         {{"/volumeUSB1", "64k"}, {"/volume1", "1024k"}, {"/volume2", "2048k"}, {"/volume3", "64k"}},
         "512",
         0,
         {"[CheckPackageSize] Find [2] internal volume, external volume count= [1]", "CheckPackageSize, err=0",
          kDiskUnreadable},
         ""},
        {"no internal volume", {{"/volumeUSB1", "64k"}}, "512", 0, {"CheckPackageSize, err=0", kDiskUnreadable}, ""},
        {"no volume at all", {}, "512", 0, {"CheckPackageSize, err=0", kDiskUnreadable}, ""},
        {"read-only volumes do not count",
         {{"/volume1", "64k", true}},
         "512",
         0,
         {"CheckPackageSize, err=0", kDiskUnreadable},
         ""},
        {"no package check without Python", {{"/volume1", "64k"}}, "512", 0, {kDiskUnreadable}, "", false},
    };
    for (const PackageCase &c : cases) {
        SCOPED_TRACE(c.what);
        app.Remove("/tmp/update.message");
        app.Remove("/volume1");
        if (c.python)
            app.Mkdir("/var/packages/Python");
        else
            app.Remove("/var/packages/Python");
        app.Remove(dir);
        Patch().Version("packageextractsize", c.package_size).Build(app, dir);
        std::vector<std::unique_ptr<TmpfsMount>> mounts;
        for (const Volume &v : c.volumes)
            mounts.push_back(std::make_unique<TmpfsMount>(app, v.path, "tmpfs", std::string("size=") + v.size,
                                                          v.read_only ? MS_RDONLY : 0));
        RunOptions ro;
        ro.argv0 = dir + "/updater";
        // The archives are staged and the boot files backed up outside the
        // volumes (one of them read-only).
        ro.args = {"-v", "/upd"};
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, c.code) << r.Describe();
        Lines_t lines = {build};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        if (c.code == 0) {
            EXPECT_EQ(UpToFlash(r), Passed(true, lines)) << r.Describe();
            // The disk's system, then the copy for system migration.
            EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}, {"/dev/sda1", "/tmpRoot"}}));
            EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}, {"-f", "/tmpRoot"}}));
        } else {
            EXPECT_EQ(r.Log(), Refused(true, lines, c.code)) << r.Describe();
            EXPECT_EQ(r.progress, (Lines_t{"A:0", "A:-" + std::to_string(c.code)}));
            EXPECT_EQ(r.ArgsOf("mount"), ArgList{});  // the disk is not looked at
            // The forced unmount ends every analysis of a network install.
            EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
        }
        EXPECT_EQ(app.MessageFile(), c.sentence.empty() ? "" : Extramsg(c.sentence));
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
    }
}

// ---- network install: the system on the disk ----------------------------------

namespace {

struct DiskCase {
    const char *what;
    std::map<std::string, std::string> disk_version;
    std::string disk_unique;  // "" leaves the disk's system unreadable
    int code;
    Lines_t lines;  // after the running system's build line
    std::map<std::string, std::string> running = kSystemVersion;
};

}  // namespace

TEST(Analysis, NetworkInstallAppliesTheStrictRulesToTheSystemOnTheDisk)
{
    Options o;
    o.net_install = true;
    Appliance app(o);
    RecordMountTools(app);
    Patch().Build(app);
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";
    const std::vector<DiskCase> cases = {
        {"unreadable system on the disk", kSystemVersion, "", 0, {kDiskUnreadable}},
        {"equal build on the disk",
         With(kSystemVersion, "buildnumber", "7100"),
         "qira_x86_qn300",
         0,
         {"orgBuildNumber = 7100, newBuildNumber=7100"}},
        {"higher build on the disk",
         With(kSystemVersion, "buildnumber", "7101"),
         "qira_x86_qn300",
         10,
         {"orgBuildNumber = 7101, newBuildNumber=7100"}},
        {"major version 1 on the disk",
         With(kSystemVersion, "majorversion", "1"),
         "qira_x86_qn300",
         13,
         {"orgMajorVersion=1, patch version: 5"}},
        {"no minimum version for the disk",
         With(kSystemVersion, "minorversion", "3"),
         "qira_x86_qn300",
         0,
         {"orgBuildNumber = 7000, newBuildNumber=7100"}},
        {"the disk's model is not compared",
         kSystemVersion,
         "qira_x86_other",
         0,
         {"orgBuildNumber = 7000, newBuildNumber=7100"}},
        {"equal build of the running system passes in a network install",
         kSystemVersion,
         "",
         0,
         {kDiskUnreadable},
         With(kSystemVersion, "buildnumber", "7100")},
    };
    for (const DiskCase &c : cases) {
        SCOPED_TRACE(c.what);
        app.SetDiskSystem(c.disk_version, c.disk_unique);
        app.SetSystemVersion(c.running);
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(r.status, c.code) << r.Describe();
        Lines_t lines = {"orgBuildNumber = " + c.running.at("buildnumber") + ", newBuildNumber=7100"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        if (c.code == 0) {
            EXPECT_EQ(UpToFlash(r), Passed(true, lines)) << r.Describe();
            // The analysis, the backup of the boot files, then the copy for
            // system migration.
            EXPECT_EQ(r.ArgsOf("mkdir"),
                      (ArgList{{"-p", "/tmpRoot"}, kBackupMkdir, {"-p", "/tmpRoot"}, {"-p", "/tmpRoot/.qira/patch"}}));
            EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}, {"/dev/sda1", "/tmpRoot"}}));
            EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}, {"-f", "/tmpRoot"}}));
        } else {
            EXPECT_EQ(r.Log(), Refused(true, lines, c.code)) << r.Describe();
            EXPECT_EQ(r.progress, (Lines_t{"A:0", "A:-" + std::to_string(c.code)}));
            EXPECT_EQ(r.ArgsOf("mkdir"), (ArgList{{"-p", "/tmpRoot"}}));
            EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
            EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
        }
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
        EXPECT_EQ(app.MessageFile(), "");
    }

    // Both passed checks reach the update log.
    app.SetDiskSystem(kSystemVersion, "qira_x86_qn300");
    app.SetSystemVersion(kSystemVersion);
    app.Remove("/var/log/qiraupdate.log");
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    Lines_t log = app.UpdateLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Upgrade from version 5.0.0.7000 to version 5.1.0.7100"), 2)
        << ::testing::PrintToString(log);

    // A failure before the disk is reached still ends with the forced unmount.
    app.Remove("/volume1/upd@te/VERSION");
    r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 7) << r.Describe();
    EXPECT_EQ(r.Log(), Refused(true, {"the file [/volume1/upd@te/VERSION]"}, 7));
    EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
    EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
}

TEST(Analysis, NetworkInstallOnRaidMountsMd0)
{
    Options o;
    o.net_install = true;
    o.raid = true;
    Appliance app(o);
    app.Record("mount");
    Patch().Build(app);
    app.SetDiskSystem(With(kSystemVersion, "buildnumber", "7101"), "qira_x86_qn300");
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 10) << r.Describe();
    EXPECT_EQ(r.Log(),
              Refused(true,
                      {"orgBuildNumber = 7000, newBuildNumber=7100", "orgBuildNumber = 7101, newBuildNumber=7100"},
                      10));
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/md0", "/tmpRoot"}}));
}

TEST(Analysis, DiskThatCannotBeMountedEndsWithCode5)
{
    Options o;
    o.net_install = true;
    o.devices = DefaultDevices(false);
    for (Device &d : o.devices)
        if (d.name == "sda1")
            d.fstype = "";  // no file system
    Appliance app(o);
    app.Record("umount");
    Patch().Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), Refused(true,
                               {"orgBuildNumber = 7000, newBuildNumber=7100",
                                "mount root partition failed. devPath=/dev/sda1, path=/tmpRoot",
                                "fail to mount root partition at /tmpRoot"},
                               5));
    EXPECT_EQ(r.progress, (Lines_t{"A:0", "A:-5"}));
    EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
    EXPECT_TRUE(r.mounts_left.empty());
}

TEST(Analysis, MountToolsKilledByASignalAreFailures)
{
    Options o;
    o.net_install = true;
    Appliance app(o);
    RecordMountTools(app);
    Patch().Build(app);
    app.SetDiskSystem(kSystemVersion, "qira_x86_qn300");
    const std::string build = "orgBuildNumber = 7000, newBuildNumber=7100";

    app.Plan("mount", {Outcome::Signal(SIGKILL)});
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), Refused(true,
                               {build, "mount root partition failed. devPath=/dev/sda1, path=/tmpRoot",
                                "fail to mount root partition at /tmpRoot"},
                               5));
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
    EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));

    // Its shell killed with it: system() itself reports the signal.
    app.Plan("mount", {Outcome::SignalWithShell(SIGTERM)});
    r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), Refused(true,
                               {build, "mount root partition failed. devPath=/dev/sda1, path=/tmpRoot",
                                "fail to mount root partition at /tmpRoot"},
                               5));
    app.Plan("mount", {});

    app.Plan("mkdir", {Outcome::SignalWithShell(SIGKILL)});
    r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(
        r.Log(),
        Refused(true, {build, "fail to make directory :/tmpRoot", "fail to mount root partition at /tmpRoot"}, 5));
    EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
    app.Plan("mkdir", {});

    // The result of the forced unmount is not looked at.
    app.Plan("umount", {Outcome::SignalWithShell(SIGKILL)});
    r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(UpToFlash(r), Passed(true, {build, build}));
}

TEST(Analysis, AlreadyMountedTmpRootIsUsedWithoutAMountCommand)
{
    Options o;
    o.net_install = true;
    Appliance app(o);
    RecordMountTools(app);
    Patch().Build(app);
    {
        // The mount table lists /dev/sda1 on /tmpRoot, holding a system
        // that the patch may not go over.
        TmpfsMount mounted(app, "/tmpRoot", "/dev/sda1", "size=1m");
        app.Write("/tmpRoot/etc.defaults/VERSION", KeyValueText(With(kSystemVersion, "buildnumber", "7101")));
        app.Write("/tmpRoot/etc.defaults/qirainfo.conf", KeyValueText({{"unique", "qira_x86_qn300"}}));
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(r.status, 10) << r.Describe();
        EXPECT_EQ(r.Log(), Refused(true,
                                   {"orgBuildNumber = 7000, newBuildNumber=7100",
                                    "already mounted. dev=/dev/sda1, path=/tmpRoot",
                                    "orgBuildNumber = 7101, newBuildNumber=7100"},
                                   10));
        EXPECT_EQ(r.ArgsOf("mkdir"), (ArgList{{"-p", "/tmpRoot"}}));
        EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
        EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
    }
    {
        // Another device on /tmpRoot: the system partition is mounted over it.
        app.SetDiskSystem(kSystemVersion, "");
        TmpfsMount other(app, "/tmpRoot", "/dev/sdb1", "size=1m");
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(UpToFlash(r), Passed(true, {"orgBuildNumber = 7000, newBuildNumber=7100", kDiskUnreadable}));
        // Once for the analysis, once for the copy for system migration.
        EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}, {"/dev/sda1", "/tmpRoot"}}));
    }
}

}  // namespace analysis_test
