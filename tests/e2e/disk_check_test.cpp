// The disk-check mode (-d) end to end: in and outside a network install,
// with the system on the disk readable, unreadable, compatible and not,
// already mounted, unmountable; and directories holding blanks and shell
// syntax, which must reach the programs as they are and run nothing else.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include "analysis_util.h"
#include "bed.h"

namespace disk_check_test {

using namespace analysis;
using namespace bed;

namespace {

const char kMountFailed[] = "mount root partition failed. devPath=/dev/sda1, path=/tmpRoot";
const char kMountFailedAt[] = "fail to mount root partition at /tmpRoot";
// The -d directory: not the one the updater runs from.
const char kDir[] = "/volume2/patch";

// A network install with recorders in front of the mount tools.
std::unique_ptr<Appliance> NetInstall(Options o = {})
{
    o.net_install = true;
    auto app = std::make_unique<Appliance>(o);
    RecordMountTools(*app);
    return app;
}

// A disk check leaves only A:0 in the progress file and nothing mounted,
// and always ends with the forced unmount of /tmpRoot.
void ExpectDiskCheckEnd(const Result &r)
{
    EXPECT_EQ(r.progress, Lines_t{"A:0"}) << r.Describe();
    EXPECT_EQ(r.ArgsOf("umount"), (ArgList{{"-f", "/tmpRoot"}}));
    EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
}

struct Case {
    const char *what;
    std::map<std::string, std::string> disk_version;
    std::string disk_unique;  // "" leaves the disk's system unreadable
    std::function<void(Patch &)> patch;
    int code;
    Lines_t lines;  // after the start and the NCQ script
};

}  // namespace

TEST(DiskCheck, OutsideNetworkInstallIsRefusedWithoutMounting)
{
    Appliance app;
    RecordMountTools(app);
    Patch().Build(app, kDir);
    Result r = app.Run({"-d", kDir});
    EXPECT_EQ(r.status, 255) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, "Bad parameters: is network install: 0"}));
    EXPECT_EQ(r.progress, Lines_t{"A:0"});
    EXPECT_EQ(r.ArgsOf("mkdir"), ArgList{});
    EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
    EXPECT_EQ(r.ArgsOf("umount"), ArgList{});
}

TEST(DiskCheck, NetworkInstallChecksTheDiskAgainstTheGivenVersionFile)
{
    std::unique_ptr<Appliance> app = NetInstall();
    const auto keep = [](Patch &) {};
    const std::vector<Case> cases = {
        {"compatible", kSystemVersion, "qira_x86_qn300", keep, 0, {"orgBuildNumber = 7000, newBuildNumber=7100"}},
        {"equal build",
         With(kSystemVersion, "buildnumber", "7100"),
         "qira_x86_qn300",
         keep,
         0,
         {"orgBuildNumber = 7100, newBuildNumber=7100"}},
        {"higher build on the disk",
         With(kSystemVersion, "buildnumber", "7101"),
         "qira_x86_qn300",
         keep,
         10,
         {"orgBuildNumber = 7101, newBuildNumber=7100"}},
        {"major version 1 on the disk",
         With(kSystemVersion, "majorversion", "1"),
         "qira_x86_qn300",
         keep,
         13,
         {"orgMajorVersion=1, patch version: 5"}},
        {"no minimum version",
         With(kSystemVersion, "minorversion", "3"),
         "qira_x86_qn300",
         keep,
         0,
         {"orgBuildNumber = 7000, newBuildNumber=7100"}},
        {"the model is not compared",
         kSystemVersion,
         "qira_x86_qn300",
         [](Patch &p) { p.Version("unique", "qira_x86_other"); },
         0,
         {"orgBuildNumber = 7000, newBuildNumber=7100"}},
        {"unreadable system on the disk", kSystemVersion, "", keep, 0, {kDiskUnreadable}},
        {"unreadable system on the disk, no VERSION",
         kSystemVersion,
         "",
         [](Patch &p) { p.Remove("VERSION"); },
         0,
         {kDiskUnreadable}},
        {"no VERSION",
         kSystemVersion,
         "qira_x86_qn300",
         [](Patch &p) { p.Remove("VERSION"); },
         7,
         {"the file [/volume2/patch/VERSION]"}},
        {"VERSION without unique",
         kSystemVersion,
         "qira_x86_qn300",
         [](Patch &p) { p.RemoveVersionKey("unique"); },
         9,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app->SetDiskSystem(c.disk_version, c.disk_unique);
        app->Remove(kDir);
        Patch patch;
        c.patch(patch);
        patch.Build(*app, kDir);
        app->Remove("/var/log/qiraupdate.log");
        Result r = app->Run({"-d", kDir});
        EXPECT_EQ(r.status, c.code) << r.Describe();
        Lines_t lines = {kStart, kNcq};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(r.Log(), lines) << r.Describe();
        ExpectDiskCheckEnd(r);
        EXPECT_EQ(r.ArgsOf("mkdir"), (ArgList{{"-p", "/tmpRoot"}}));
        EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
        EXPECT_EQ(app->MessageFile(), "");
        Lines_t log = {"Start of the update..."};
        if (c.code == 0 && !c.disk_unique.empty())
            log.push_back("Upgrade from version " + c.disk_version.at("majorversion") + "." +
                          c.disk_version.at("minorversion") + ".0." + c.disk_version.at("buildnumber") +
                          " to version 5.1.0.7100");
        EXPECT_EQ(app->UpdateLog(), log);
    }

    // A mount ended by a signal is a failed mount, whether its shell exits
    // with 128 + the signal or dies by it too.
    app->Plan("mount", {Outcome::Signal(SIGKILL)});
    Result r = app->Run({"-d", kDir});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, kMountFailed, kMountFailedAt}));
    ExpectDiskCheckEnd(r);
    app->Plan("mount", {Outcome::SignalWithShell(SIGKILL)});
    r = app->Run({"-d", kDir});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, kMountFailed, kMountFailedAt}));
    ExpectDiskCheckEnd(r);
}

TEST(DiskCheck, DiskThatCannotBeMountedEndsWithCode5)
{
    Options o;
    o.devices = DefaultDevices(false);
    for (Device &d : o.devices)
        if (d.name == "sda1")
            d.fstype = "";
    std::unique_ptr<Appliance> app = NetInstall(o);
    Patch().Build(*app, kDir);
    Result r = app->Run({"-d", kDir});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, kMountFailed, kMountFailedAt}));
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
    ExpectDiskCheckEnd(r);
}

TEST(DiskCheck, AlreadyMountedTmpRootIsUsedWithoutAMountCommand)
{
    std::unique_ptr<Appliance> app = NetInstall();
    Patch().Build(*app, kDir);
    TmpfsMount mounted(*app, "/tmpRoot", "/dev/sda1", "size=1m");
    app->Write("/tmpRoot/etc.defaults/VERSION", KeyValueText(With(kSystemVersion, "buildnumber", "7101")));
    app->Write("/tmpRoot/etc.defaults/qirainfo.conf", KeyValueText({{"unique", "qira_x86_qn300"}}));
    Result r = app->Run({"-d", kDir});
    EXPECT_EQ(r.status, 10) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, "already mounted. dev=/dev/sda1, path=/tmpRoot",
                                "orgBuildNumber = 7101, newBuildNumber=7100"}));
    EXPECT_EQ(r.ArgsOf("mkdir"), (ArgList{{"-p", "/tmpRoot"}}));
    EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
    ExpectDiskCheckEnd(r);
}

TEST(DiskCheck, UbiRootVolumeIsMountedAsUbifs)
{
    std::unique_ptr<Appliance> app = NetInstall();
    app->SetPlatform(With(DefaultPlatform(false), "support_ubifs_volume", "yes"));
    Patch().Build(*app, kDir);
    // No ubifs on this kernel: the mount fails.
    Result r = app->Run({"-d", kDir});
    EXPECT_EQ(r.status, 5) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, "Fail to mount volume [ubi0:rootfs] on [/tmpRoot]",
                                "Fail to mount ubifs root on [/tmpRoot]"}));
    EXPECT_EQ(r.ArgsOf("mkdir"), (ArgList{{"-p", "/tmpRoot"}}));
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"-t", "ubifs", "ubi0:rootfs", "/tmpRoot"}}));
    ExpectDiskCheckEnd(r);

    // Found mounted already: the notice, no mount, and the check itself.
    TmpfsMount mounted(*app, "/tmpRoot", "ubi0:rootfs", "size=1m");
    app->Write("/tmpRoot/etc.defaults/VERSION", KeyValueText(kSystemVersion));
    app->Write("/tmpRoot/etc.defaults/qirainfo.conf", KeyValueText({{"unique", "qira_x86_qn300"}}));
    r = app->Run({"-d", kDir});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, "root [ubi0:rootfs] is already mounted on [/tmpRoot]",
                                "orgBuildNumber = 7000, newBuildNumber=7100"}));
    EXPECT_EQ(r.ArgsOf("mount"), ArgList{});
    ExpectDiskCheckEnd(r);
}

// ---- directories with blanks and shell syntax ---------------------------------

namespace {

// Files that an injected command would have made.
const char *const kInjected[] = {"/x1", "/x2", "/x3", "/x4"};

void ExpectNothingInjected(const Appliance &app)
{
    for (const char *f : kInjected)
        EXPECT_FALSE(app.Exists(f)) << f << " was created by an injected command";
}

}  // namespace

TEST(CommandQuoting, UpgradeDirectoryWithBlanksAndShellSyntaxRunsNothingElse)
{
    Appliance app;
    app.Record("rm");
    app.Record("cp");
    for (const std::string dir : {"/vol 1", "/v;touch /x1;$(touch /x2)", "/v'`touch /x3`'\"$(touch /x4)\""}) {
        SCOPED_TRACE(dir);
        ASSERT_LT(dir.size(), 32u);
        // Started without a path: the patch lies in upd@te of the directory.
        Patch().Build(app, dir + "/upd@te");
        RunOptions ro;
        ro.argv0 = "updater";
        ro.args = {"-v", dir};
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, 0) << r.Describe();
        // The backup of the boot files is emptied, filled and removed in the
        // directory as it is named; the copy for system migration empties
        // its folder; the archives are staged in the directory itself.
        const std::string backup = dir + "/qirab@ckup";
        EXPECT_EQ(r.ArgsOf("rm"), (ArgList{{"-rf", backup},
                                           {"-f", "/tmp/bootmnt/hda1.tgz"},
                                           {"-f", "/tmp/bootmnt/VERSION"},
                                           {"-rf", "/tmpRoot/.qira/patch"},
                                           {"-rf", backup}}));
        ArgList copies = r.ArgsOf("cp");
        ASSERT_FALSE(copies.empty()) << r.Describe();
        EXPECT_EQ(copies[0], (std::vector<std::string>{"-f", "/tmp/bootmnt/zImage", backup}));
        EXPECT_TRUE(app.Exists(dir + "/QiraUpgrade.tar"));
        EXPECT_TRUE(app.Exists(dir + "/QiraUpgradePackages"));
        ExpectNothingInjected(app);
        app.Remove(dir);
    }
}

TEST(CommandQuoting, PatchDirectoryWithShellSyntaxRunsNothingElse)
{
    std::unique_ptr<Appliance> app = NetInstall();
    const std::string dir = "/p;touch /x1;$(touch /x2)/upd@te";
    Patch().Build(*app, dir);
    RunOptions ro;
    ro.argv0 = dir + "/updater";
    Result r = app->Run(ro);
    EXPECT_EQ(r.status, 0) << r.Describe();
    // The analysis and the copy for system migration.
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}, {"/dev/sda1", "/tmpRoot"}}));
    // The archives are moved out of the patch directory.
    EXPECT_TRUE(app->Exists("/volume1/QiraUpgrade.tar"));
    EXPECT_FALSE(app->Exists(dir + "/packages"));
    EXPECT_TRUE(app->Exists("/volume1/QiraUpgradePackages"));
    ExpectNothingInjected(*app);
}

TEST(CommandQuoting, DiskCheckDirectoryWithShellSyntaxRunsNothingElse)
{
    std::unique_ptr<Appliance> app = NetInstall();
    app->SetDiskSystem(kSystemVersion, "qira_x86_qn300");
    const std::string dir = "/d $(touch /x1);touch /x2";
    Patch().Build(*app, dir);
    Result r = app->Run({"-d", dir});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.Log(), (Lines_t{kStart, kNcq, "orgBuildNumber = 7000, newBuildNumber=7100"}));
    EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
    ExpectDiskCheckEnd(r);
    ExpectNothingInjected(*app);
}

}  // namespace disk_check_test
