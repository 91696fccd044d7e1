// The BIOS upgrade, end to end in the simulated appliance: the tool's exit
// statuses, what a failure before the tool skips, the kernel modules copied
// into /lib/modules and loaded, the device nodes, and a patch directory whose
// name the shell would read otherwise.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "bed.h"
#include "bootloader_bios_util.h"

namespace bios_test {

using namespace bed;
using namespace bootloader_bios;

namespace {

// Both modules live at these full paths: insmod is given them as they are, and the tests check
// these files for presence and content after each run.
const char kIsfl[] = "/lib/modules/isfl_drv_x64.ko";
const char kLfdd[] = "/lib/modules/lfdd_drv.ko";
// The BIOS step logs this first whenever either module is missing from /lib/modules before the
// run; the line is absent only when both are already installed.
const std::string kNoDriver = "3 Can't find correct isfl and lfdd driver, insert current isfl and lfdd";
const std::string kFinish = "3 ==== Finish flash update ====";
// The run's final report carries the same code 21 that ExpectFailedStep requires as the exit
// status and as the last progress value.
const std::string kFailedRun = "3 Failed to accomplish the update! (errno = 21)";

// insmod gets the module's full path, while rmmod gets the bare module name without directory or
// .ko.
const Call kInsmodIsfl{"insmod", {kIsfl}};
const Call kInsmodLfdd{"insmod", {kLfdd}};
const Call kTool{kBiosTool, {"bios.ROM", "-BIOS", "-ALL", "-N"}};
const Call kRmmodIsfl{"rmmod", {"isfl_drv"}};
const Call kRmmodLfdd{"rmmod", {"lfdd_drv"}};

// The calls of the module tools and the flash tool, in order.
std::vector<Call> ToolCalls(const Result &r)
{
    // Keeps only insmod, rmmod and flash-tool calls, in their original order, so the expected
    // sequences hold whatever else the run records, such as cp or mkdir.
    std::vector<Call> calls;
    for (const Call &c : r.calls)
        if (c.name == "insmod" || c.name == "rmmod" || c.name == kBiosTool)
            calls.push_back(c);
    return calls;
}

// A run that the BIOS step ended: code 21 through the end with rollback.
void ExpectFailedStep(Appliance &app, const Result &r, const Tree &boot2Before)
{
    // Checking back() as well as LastOf 'P' requires P:-21 to be the very last progress value,
    // with no R:0 after it; boot2Before is taken before the run, so the partition must come back
    // unchanged and the backup directory must be gone.
    EXPECT_EQ(r.status, 21) << r.Describe();
    EXPECT_EQ(r.progress.back(), "P:-21") << r.Describe();
    EXPECT_EQ(LastOf(r, 'P'), "P:-21");
    EXPECT_EQ(app.FilesOnDevice("qiraboot2"), boot2Before);
    EXPECT_FALSE(app.Exists("/volume1/qirab@ckup"));
}

// lstat does not follow a symlink, so the path itself must be a character device with mode 0640
// and the given major and minor; ASSERT_EQ returns from this helper only, not from the calling
// test.
void ExpectNode(const Appliance &app, const char *path, unsigned major, unsigned minor)
{
    struct stat st;
    ASSERT_EQ(lstat(app.Path(path).c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << path;
    // Masking with 07777 drops the file-type bits and keeps only permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
    EXPECT_EQ(major(st.st_rdev), major) << path;
    EXPECT_EQ(minor(st.st_rdev), minor) << path;
}

}  // namespace

TEST(Bios, ToolStatusesZeroFiveAndSevenPassEverythingElseEndsWith21)
{
    struct Case {
        const char *what;
        Outcome outcome;
        // True when the run must succeed as a whole; false when it must end through
        // ExpectFailedStep with the tool's failure lines.
        bool fPass;
    };
    const std::vector<Case> cases = {
        {"exit 0", Outcome::Exit(0), true},
        {"exit 5", Outcome::Exit(5), true},
        {"exit 7", Outcome::Exit(7), true},
        {"exit 1", Outcome::Exit(1), false},
        {"exit 6", Outcome::Exit(6), false},
        {"killed with its shell", Outcome::SignalWithShell(SIGKILL), false},
        {"killed alone", Outcome::Signal(SIGTERM), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app;
        Patch().Build(app);
        // The planned outcome replaces the flash tool's first call; each case gives only one.
        app.Plan(kBiosTool, {c.outcome});
        // Snapshot of the second boot partition before the run, for the rollback check in
        // ExpectFailedStep.
        Tree boot2 = app.FilesOnDevice("qiraboot2");
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
        // The same five calls whatever the tool's outcome: both modules are unloaded after the
        // tool even when it fails or is killed.
        EXPECT_EQ(ToolCalls(r), (std::vector<Call>{kInsmodIsfl, kInsmodLfdd, kTool, kRmmodIsfl, kRmmodLfdd}));
        if (c.fPass) {
            EXPECT_EQ(r.status, 0) << r.Describe();
            EXPECT_EQ(LastOf(r, 'P'), "P:100");
            EXPECT_EQ(r.progress.back(), "R:0");
            EXPECT_EQ(Owned(r, Step::kBios), (Lines{kNoDriver, kFinish})) << r.Describe();
        } else {
            ExpectFailedStep(app, r, boot2);
            EXPECT_EQ(Owned(r, Step::kBios), (Lines{kNoDriver, "3 " + std::string(kToolCommand) + " failed!",
                                                    "3 fail to upgrade BIOS", kFailedRun}))
                << r.Describe();
        }
    }
}

TEST(Bios, FailureBeforeTheToolSkipsTheLaterStepsAndStillUnloadsBothModules)
{
    struct Case {
        const char *what;
        // Names are of patch entries, so removing lfdd_drv.ko leaves only isfl to be copied, which
        // is why that case expects just kIsfl in /lib/modules.
        const char *removed;            // from the patch; null: none
        std::vector<Outcome> insmod;    // its plan
        std::vector<Call> calls;        // of the module tools and the flash tool
        std::string line;               // the failure's own line
        std::set<std::string> modules;  // in /lib/modules afterwards
        // True only in the insmod cases: earlier failures end before the nodes are made.
        bool fNodes;                    // device nodes made
    };
    const std::set<std::string> kBoth = {kIsfl, kLfdd};
    const std::vector<Case> cases = {
        {"platform.ini missing",
         "platform.ini",
         {},
         {kRmmodIsfl, kRmmodLfdd},
         "3 Bios upgrade needed file is not exist",
         kBoth,
         false},
        {"the tool missing",
         kBiosTool,
         {},
         {kRmmodIsfl, kRmmodLfdd},
         "3 Bios upgrade needed file is not exist",
         kBoth,
         false},
        {"the second module copy fails",
         "lfdd_drv.ko",
         {},
         {kRmmodIsfl, kRmmodLfdd},
         "3 driver module copy fail",
         {kIsfl},
         false},
        {"the first insmod fails",
         nullptr,
         {Outcome::Exit(1)},
         {kInsmodIsfl, kRmmodIsfl, kRmmodLfdd},
         "3 insert module failed!",
         kBoth,
         true},
        {"the second insmod fails",
         nullptr,
         {Outcome::Run(), Outcome::Exit(1)},
         {kInsmodIsfl, kInsmodLfdd, kRmmodIsfl, kRmmodLfdd},
         "3 insert module failed!",
         kBoth,
         true},
        {"the second insmod is killed",
         nullptr,
         {Outcome::Run(), Outcome::Signal(SIGKILL)},
         {kInsmodIsfl, kInsmodLfdd, kRmmodIsfl, kRmmodLfdd},
         "3 insert module failed!",
         kBoth,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app;
        Patch patch;
        // A null entry builds the complete patch, and the failure then comes from the insmod plan.
        if (c.removed)
            patch.Remove(c.removed);
        patch.Build(app);
        // The first three cases pass an empty plan; their expected calls show insmod is never
        // reached there.
        app.Plan("insmod", c.insmod);
        Tree boot2 = app.FilesOnDevice("qiraboot2");
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
        ExpectFailedStep(app, r, boot2);
        // Both rmmod calls appear in every case, even when neither module was loaded.
        EXPECT_EQ(ToolCalls(r), c.calls) << r.Describe();
        EXPECT_EQ(Owned(r, Step::kBios), (Lines{kNoDriver, c.line, "3 fail to upgrade BIOS", kFailedRun}))
            << r.Describe();
        std::set<std::string> modules;
        for (const char *m : {kIsfl, kLfdd})
            if (app.Exists(m))
                modules.insert(m);
        EXPECT_EQ(modules, c.modules);
        // /dev/mem and /dev/isfl must exist exactly when insmod was reached.
        EXPECT_EQ(app.Exists("/dev/mem"), c.fNodes);
        EXPECT_EQ(app.Exists("/dev/isfl"), c.fNodes);
    }
}

TEST(Bios, ModulesAreCopiedOnlyWhenOneIsMissing)
{
    struct Case {
        const char *what;
        const char *isfl;  // installed before the run; null: none
        const char *lfdd;
        bool fCopied;
    };
    const std::vector<Case> cases = {
        {"none installed", nullptr, nullptr, true},
        {"both installed", "installed isfl\n", "installed lfdd\n", false},
        {"only isfl installed", "installed isfl\n", nullptr, true},
        {"only lfdd installed", nullptr, "installed lfdd\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app;
        Patch patch;
        patch.Build(app);
        // Written after Build and before Run, so these stand in /lib/modules when the step looks
        // for them.
        if (c.isfl)
            app.Write(kIsfl, c.isfl);
        if (c.lfdd)
            app.Write(kLfdd, c.lfdd);
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
        EXPECT_EQ(r.status, 0) << r.Describe();
        if (c.fCopied) {
            // The plain builds, under their own names: this kernel's release is no 3.2.40.
            EXPECT_EQ(app.Read(kIsfl), patch.Get("isfl_drv_x64.ko"));
            EXPECT_EQ(app.Read(kLfdd), patch.Get("lfdd_drv.ko"));
            EXPECT_EQ(Owned(r, Step::kBios), (Lines{kNoDriver, kFinish})) << r.Describe();
        } else {
            // A module that was already installed is not overwritten; its marker text survives
            // byte for byte.
            EXPECT_EQ(app.Read(kIsfl), c.isfl);
            EXPECT_EQ(app.Read(kLfdd), c.lfdd);
            // With both modules present, the step goes straight to the flash without the
            // missing-driver line.
            EXPECT_EQ(Owned(r, Step::kBios), (Lines{kFinish})) << r.Describe();
        }
        // insmod is called for both modules whether or not they were copied.
        EXPECT_EQ(ToolCalls(r), (std::vector<Call>{kInsmodIsfl, kInsmodLfdd, kTool, kRmmodIsfl, kRmmodLfdd}));
    }
}

TEST(Bios, DeviceNodesAreMadeWhenMissingAndExistingOnesKept)
{
    Appliance app;
    Patch().Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    ExpectNode(app, "/dev/mem", 1, 1);
    ExpectNode(app, "/dev/isfl", 100, 0);

    // Whatever is there already is used as it is.
    app.Write("/dev/mem", "not a node\n", 0600);
    app.Write("/dev/isfl", "not a node either\n", 0600);
    r = app.Run(RunOptions{});
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(app.Read("/dev/mem"), "not a node\n");
    EXPECT_EQ(app.Read("/dev/isfl"), "not a node either\n");
    EXPECT_EQ(ToolCalls(r), (std::vector<Call>{kInsmodIsfl, kInsmodLfdd, kTool, kRmmodIsfl, kRmmodLfdd}));
}

TEST(Bios, PatchDirectoryWithABlankAndASemicolonReachesCpAsItIs)
{
    // A blank and a semicolon make the directory a name a shell would split or end a command at if
    // it were not quoted.
    const std::string dir = "/volume1/a b;c";
    Appliance app;
    Patch patch;
    patch.Build(app, dir);
    // Recording cp makes its argument lists available through ArgsOf.
    app.Record("cp");
    RunOptions ro;
    // The updater is started by this path inside the patch directory.
    ro.argv0 = dir + "/updater";
    Result r = app.Run(ro);
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(LastOf(r, 'P'), "P:100");
    ArgList moduleCopies;
    // Only two-argument copies into /lib/modules/ are kept, excluding any other cp the run makes.
    for (const std::vector<std::string> &args : r.ArgsOf("cp"))
        if (args.size() == 2 && args[1].starts_with("/lib/modules/"))
            moduleCopies.push_back(args);
    // Each source must arrive as one argument, e.g. "/volume1/a b;c/lfdd_drv.ko", and the copied
    // bytes must equal the patch's.
    EXPECT_EQ(moduleCopies, (ArgList{{dir + "/isfl_drv_x64.ko", kIsfl}, {dir + "/lfdd_drv.ko", kLfdd}}));
    EXPECT_EQ(app.Read(kIsfl), patch.Get("isfl_drv_x64.ko"));
    EXPECT_EQ(app.Read(kLfdd), patch.Get("lfdd_drv.ko"));
    EXPECT_EQ(ToolCalls(r), (std::vector<Call>{kInsmodIsfl, kInsmodLfdd, kTool, kRmmodIsfl, kRmmodLfdd}));
}

}  // namespace bios_test
