// The run of the updater, end to end in the simulated appliance: options and
// modes, the patch and upgrade directories, the progress trail, the system
// log and the update log.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "bed.h"

namespace run_test {

using namespace bed;

namespace {

using Lines = std::vector<std::string>;

// The system log as "priority message", with the source line of the
// updater's "updater.c:%d " prefix written as N.
const LogForm kWithPriority{.priority = true, .source = true};

// True when some entry equals `line` exactly; the log checks use it where a line's presence
// matters and its place among the others does not.
bool Contains(const Lines &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The padding after a progress value in the file: the last value, a colon and six blanks, e.g.
// "A:-21:" followed by Blanks(6); a short value written over a longer one leaves more blanks.
std::string Blanks(size_t n)
{
    return std::string(n, ' ');
}

// The progress trail without the polls of a decompression whose output stays
// below one percent of its extract size: the C:0 written at each poll.
Lines WithoutPolls(Lines progress)
{
    // Keeps the first C:0 and erases the run of further C:0 entries right after it, up to the
    // first entry that differs: {"C:0","C:0","C:0","C:70"} becomes {"C:0","C:70"}. A trail without
    // C:0, or whose C:0 is followed at once by another value, comes back unchanged.
    auto first = std::find(progress.begin(), progress.end(), "C:0");
    if (first != progress.end()) {
        auto polls_end = std::find_if(first + 1, progress.end(), [](const std::string &p) { return p != "C:0"; });
        progress.erase(first + 1, polls_end);
    }
    return progress;
}

// The first system-log line of every run, in the kWithPriority form; the option and directory
// errors below log exactly one line after it.
const char kStart[] = "3 updater.c:N Start of the updater...";
// Everything after the banner line of -h is compared with this text byte for byte, blanks and line
// ends included, so any change to the usage text must be made here as well.
const char kUsage[] = "updater [-h] [[-g][-v vol][-x]] [[-c rootfs_ready|volume_ready|share_ready][-t "
                      "upgrade|migrate|restore][-p version file]] [-d vol]\n"
                      " -g: for group update\n"
                      " -c: Do configuration upgrade, give bootup event\n"
                      " -t: Do configuration upgrade, give upgrade type\n"
                      " -p: version file path for '-c' option \n"
                      " -v: specify an avaible volume for upgrade task.\n"
                      " -x: decompress hda1.tgz to QiraUpgrade.tar, default to mv hda1.tgz to QiraUpgrade.tar.gz\n"
                      " -d: specify an upd@ter path and check version of system on disk.\n";

}  // namespace

TEST(Run, HelpPrintsBannerAndUsageAndLooksAtNothingElse)
{
    // Options after -h are never parsed, so even an unknown option and a -v without its argument
    // leave the run successful.
    Appliance app;
    // Options after -h are not looked at, not even invalid ones.
    Result r = app.Run({"-h", "-q", "-v"});
    // Even -h writes A:0 to the trail and the start line to both the system log and the update log
    // before it prints and exits.
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    // The banner is whatever comes before the first newline; only its presence is checked, so its
    // wording may change freely.
    size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.out;
    EXPECT_GT(nl, 0u) << "the banner line is empty";
    EXPECT_EQ(r.out.substr(nl + 1), kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.progress, (Lines{"A:0"}));
    EXPECT_EQ(r.progress_file, "A:0:" + Blanks(6));
    EXPECT_EQ(r.Log(kWithPriority), (Lines{kStart}));
    EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update..."}));

    // A:0 is written over the start of an existing progress file, in place.
    app.Write("/tmp/update.progress", "C:100:      ");
    RunOptions ro;
    ro.progress = RunOptions::kFile;
    ro.args = {"-h"};
    r = app.Run(ro);
    EXPECT_EQ(r.status, 0) << r.Describe();
    // The fresh write is "A:0:" and six blanks, ten characters; over the twelve of "C:100:" and
    // six blanks it leaves the old file's last two blanks, hence eight blanks after "A:0:".
    EXPECT_EQ(app.Read("/tmp/update.progress"), "A:0:" + Blanks(8));
}

TEST(Run, InvalidOptionsAndMissingArgumentsEndWithA21)
{
    Appliance app;
    struct Case {
        std::vector<std::string> args;
        std::string diagnostic;  // getopt's own, on standard error
    };
    // Every case is refused while the options are read: exit 255, the trail A:0 then A:-21, one
    // "invalid option [?]" line, and the diagnostic on standard error.
    for (const Case &c : std::vector<Case>{
             {{"-q"}, "invalid option -- 'q'"},
             {{"-v"}, "option requires an argument -- 'v'"},
             {{"-s", "-d"}, "option requires an argument -- 'd'"},
             // Named by the usage, refused by the option string.
             {{"-c", "rootfs_ready"}, "invalid option -- 'c'"},
             {{"-x", "-t", "upgrade"}, "invalid option -- 't'"},
         }) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // The appliance is shared by all cases, so the update log is removed first and UpdateLog
        // then holds only this run's lines.
        app.Remove("/var/log/qiraupdate.log");
        Result r = app.Run(c.args);
        ASSERT_TRUE(r.exited) << r.Describe();
        // Status and trail differ here, 255 against -21, where the chdir failure further down ends
        // with status 3 and A:-3.
        EXPECT_EQ(r.status, 255) << r.Describe();
        EXPECT_EQ(r.progress, (Lines{"A:0", "A:-21"}));
        // "A:-21:" and six blanks, twelve characters.
        EXPECT_EQ(r.progress_file, "A:-21:" + Blanks(6));
        EXPECT_EQ(r.Log(kWithPriority), (Lines{kStart, "3 updater.c:N updater: invalid option [?]"}));
        // Only the diagnostic's text is searched for, since getopt puts the program name from
        // argv[0] in front of it.
        EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // The run returns at once: no failure line, nothing else done.
        EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update..."}));
        EXPECT_TRUE(r.mounts_left.empty());
    }
}

TEST(Run, DirectoryOptionsThatDoNotFitOrAreRelativeAreRefused)
{
    // Nine characters of "/volume1/" and 23 of 'a' make 32, one over the 31 that the refusal
    // message names.
    const std::string k32 = "/volume1/" + std::string(23, 'a');  // 32 characters
    ASSERT_EQ(k32.size(), 32u);
    Appliance app;
    // The cut name would be an existing patch directory: never used.
    Patch().Build(app, k32.substr(0, 31) + "/upd@te");
    struct Case {
        char opt;
        std::string dir;
        std::string why;
    };
    // Each of -v, -r and -d is refused for both reasons, an empty argument counting as not
    // absolute. The patch planted at the first 31 characters makes a silent cut visible: a -v
    // argument cut to fit would find that patch and run on instead of ending with A:-21.
    for (const Case &c : std::vector<Case>{
             {'v', k32, "directory is longer than 31 characters"},
             {'r', k32 + "bbbbbbbb", "directory is longer than 31 characters"},
             {'d', k32, "directory is longer than 31 characters"},
             {'v', "volume2", "directory is not an absolute path"},
             {'r', "./volume1", "directory is not an absolute path"},
             {'d', "upd@te", "directory is not an absolute path"},
             {'v', "", "directory is not an absolute path"},
         }) {
        std::string opt = std::string("-") + c.opt;
        SCOPED_TRACE(opt + " [" + c.dir + "]");
        // The appliance is shared, so the update log is removed before each run and holds only
        // that run's lines.
        app.Remove("/var/log/qiraupdate.log");
        Result r = app.Run({opt, c.dir});
        ASSERT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(r.status, 255) << r.Describe();
        EXPECT_EQ(r.progress, (Lines{"A:0", "A:-21"}));
        // The message carries the option's letter and the reason, e.g. "[v]: directory is not an
        // absolute path" for -v volume2.
        EXPECT_EQ(r.Log(kWithPriority), (Lines{kStart, "3 updater.c:N updater: invalid argument of option [" +
                                                           std::string(1, c.opt) + "]: " + c.why}));
        EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update..."}));
        EXPECT_TRUE(r.mounts_left.empty());
    }
}

TEST(Run, ThirtyOneCharacterUpgradeDirectoryIsTakenWhole)
{
    Appliance app;
    // Nine characters of "/volume1/" and 22 of 'a': exactly the 31 that are allowed.
    const std::string dir = "/volume1/" + std::string(22, 'a');  // 31 characters
    ASSERT_EQ(dir.size(), 31u);
    Patch().Marker("noflashupdate").Build(app, dir + "/upd@te");
    // The backup directory is made so that its removal after a successful run shows that dir,
    // uncut, was taken as the upgrade directory.
    app.Mkdir(dir + "/qirab@ckup");
    RunOptions ro;
    // An argv[0] without '/' makes the patch directory dir + "/upd@te", where the marker is; the
    // skip line then proves that path was used whole.
    ro.argv0 = "updater";
    ro.args = {"-v", dir};
    Result r = app.Run(ro);
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_TRUE(Contains(r.Log(kWithPriority), "3 updater.c:N ==== Skip flash update ====")) << r.Describe();
    EXPECT_FALSE(app.Exists(dir + "/qirab@ckup"));
}

TEST(Run, DiskCheckOutsideNetworkInstallIsRefusedBeforeAnything)
{
    Appliance app;  // /initrd exists
    Patch().Build(app);
    Result r = app.Run({"-d", "/volume1/upd@te"});
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, 255) << r.Describe();
    // Unlike an option error this refusal writes no A:-21: the trail holds A:0 alone while the
    // status is still 255.
    EXPECT_EQ(r.progress, (Lines{"A:0"}));
    EXPECT_EQ(r.Log(kWithPriority), (Lines{kStart, "3 updater.c:N Bad parameters: is network install: 0"}));
    EXPECT_TRUE(r.mounts_left.empty());
    EXPECT_TRUE(r.CallsOf("J30DisableNCQ.sh").empty());
    EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update..."}));
}

TEST(Run, NetworkInstallRunsTheNcqScriptAndNotesOnlyItsSuccess)
{
    // Both exit statuses of the script are tried: it is called once either way, "Disable NCQ done"
    // is logged only for 0, and the run goes on to the same chdir failure with status 3.
    for (int status : {0, 1}) {
        SCOPED_TRACE(status);
        Options o;
        o.net_install = true;
        Appliance app(o);
        app.Plan("J30DisableNCQ.sh", {Outcome::Exit(status)});
        RunOptions ro;
        ro.argv0 = "/volume7/upd@te/updater";  // no such directory: ends right after
        // ro.program is the file that runs; argv[0] names the missing /volume7/upd@te as the patch
        // directory, so the run ends with status 3 right after the NCQ step.
        ro.program = "/volume1/upd@te/updater";
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, 3) << r.Describe();
        EXPECT_EQ(r.CallsOf("J30DisableNCQ.sh").size(), 1u);
        EXPECT_EQ(Contains(r.Log(kWithPriority), "3 updater.c:N Disable NCQ done"), status == 0) << r.Describe();
    }
    // Outside a network install it is not run.
    Appliance app;
    RunOptions ro;
    ro.argv0 = "/volume7/upd@te/updater";
    ro.program = "/volume1/upd@te/updater";
    Result r = app.Run(ro);
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_TRUE(r.CallsOf("J30DisableNCQ.sh").empty());
}

TEST(Run, FailedChangeIntoThePatchDirectoryEndsWithCode3)
{
    Appliance app;
    RunOptions ro;
    ro.argv0 = "/volume9/upd@te/updater";
    ro.program = "/volume1/upd@te/updater";
    Result r = app.Run(ro);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_EQ(r.progress, (Lines{"A:0", "A:-3"}));
    // "A:-3:" and six blanks, eleven characters.
    EXPECT_EQ(r.progress_file, "A:-3:" + Blanks(6));
    // The chdir's errno 2 is logged with its text, then the general failure line carrying the exit
    // code 3; the update log gets only the latter.
    EXPECT_EQ(r.Log(kWithPriority), (Lines{kStart, "3 updater.c:N fail to chdir, errno = 2, No such file or directory",
                                           "3 updater.c:N Failed to accomplish the update! (errno = 3)"}));
    EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update...", "Failed to accomplish the update! (errno = 3)"}));

    // Without a '/' in argv[0] the patch directory is upd@te in the upgrade
    // directory: /volume1/upd@te by default, missing here.
    Appliance bare;
    bare.Remove("/volume1/upd@te");
    ro.argv0 = "updater";
    // The program file lies elsewhere, so only the derived /volume1/upd@te decides the chdir, and
    // it fails the same way.
    ro.program = "/usr/local/sbin/updater";
    r = bare.Run(ro);
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_EQ(r.progress, (Lines{"A:0", "A:-3"}));
}

TEST(Run, PatchDirectoryComesFromArgv0OrFromTheUpgradeDirectory)
{
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string patch_dir;    // where the patch is found
        std::string upgrade_dir;  // whose qirab@ckup the successful run removes
    };
    // One appliance and one patch serve all cases: each case empties the three volumes, leaves a
    // qirab@ckup on each and builds the patch in its own directory, so the one backup that
    // disappears names the upgrade directory.
    Appliance app;
    Patch patch;
    patch.Marker("noflashupdate");
    for (const Case &c : std::vector<Case>{
             {"/volume1/upd@te/updater", {}, "/volume1/upd@te", "/volume1"},
             {"updater", {"-v", "/volume2"}, "/volume2/upd@te", "/volume2"},
             // argv[0] with a directory wins over -v for the patch directory.
             {"/volume1/upd@te/updater", {"-v", "/volume2"}, "/volume1/upd@te", "/volume2"},
             // The last directory option wins.
             {"updater", {"-v", "/volume3", "-v", "/volume2"}, "/volume2/upd@te", "/volume2"},
             // A relative directory part is taken from where it was started.
             {"./updater", {}, "/volume1/upd@te", "/volume1"},
             // No program name at all reads like one without a directory.
             {"", {"-v", "/volume2"}, "/volume2/upd@te", "/volume2"},
         }) {
        SCOPED_TRACE(c.argv0 + " -> " + c.patch_dir);
        for (const char *v : {"/volume1", "/volume2", "/volume3"}) {
            app.Remove(v);
            app.Mkdir(std::string(v) + "/qirab@ckup");
        }
        patch.Build(app, c.patch_dir);
        RunOptions ro;
        ro.argv0 = c.argv0;
        ro.program = c.patch_dir + "/updater";
        // For "./updater" the run starts in the patch directory, so the relative directory part
        // resolves to /volume1/upd@te.
        if (c.argv0 == "./updater")
            ro.cwd = c.patch_dir;
        ro.args = c.args;
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, 0) << r.Describe();
        // The marker is looked for in the patch directory.
        EXPECT_TRUE(Contains(r.Log(kWithPriority), "3 updater.c:N ==== Skip flash update ====")) << r.Describe();
        // E.g. in the third case argv[0] gives the patch directory /volume1/upd@te while -v makes
        // /volume2 the upgrade directory, so only /volume2/qirab@ckup goes.
        for (const char *v : {"/volume1", "/volume2", "/volume3"})
            EXPECT_EQ(app.Exists(std::string(v) + "/qirab@ckup"), c.upgrade_dir != v) << v;
    }
}

TEST(Run, SuccessfulRunReportsItsStepsInProgressSyslogAndUpdateLog)
{
    Appliance app;
    Patch patch;
    // Every system patch file, so that the copy for system migration is whole:
    // the default patch has all but the boot loader (without a GRUB_VER it
    // stays where it is).
    patch.File("QiraBootLoader.efi", "QiraBootLoader.efi\n");
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    // The stretches of the flash block that exist so far, and the staging,
    // which decompresses hda1.tgz into the roomy upgrade directory.
    EXPECT_EQ(WithoutPolls(r.progress), (Lines{"A:0", "A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80",
                                               "P:100", "C:0", "C:70", "C:100", "R:0", "R:0"}))
        << r.Describe();
    // The two R:0 writes end the trail; "R:0:" and six blanks, ten characters, cover only ten of
    // the twelve of "C:100:" and six blanks, leaving eight blanks.
    EXPECT_EQ(r.progress_file, "R:0:" + Blanks(8));  // over C:100
    // The boot-partition update's own lines (bootimg_test.cpp) come right
    // after the start of the flash block.
    Lines log = r.Log(kWithPriority);
    // The GRUB line ends the boot-partition lines. The first four lines kept are kStart, the build
    // numbers, the flash start and the platform line; erase(begin + 4, grub) drops what lies
    // between them and the GRUB line, and the ASSERT_GE keeps begin + 4 from passing grub.
    auto grub = std::find(log.begin(), log.end(), "3 updater.c:N GRUB version file does not exist");
    ASSERT_NE(grub, log.end()) << r.Describe();
    ASSERT_GE(grub - log.begin(), 4) << r.Describe();
    log.erase(log.begin() + 4, grub);
    EXPECT_EQ(log, (Lines{kStart, "3 updater.c:N orgBuildNumber = 7000, newBuildNumber=7100",
                          "3 updater.c:N ==== Start flash update ====", "3 updater.c:N This is X86 platform",
                          "3 updater.c:N GRUB version file does not exist",
                          "3 updater.c:N Can't find correct isfl and lfdd driver, insert current isfl and lfdd",
                          "3 updater.c:N ==== Finish flash update ====",
                          "3 updater.c:N Decompress hda1.tgz to QiraUpgrade.tar",
                          "3 updater.c:N successfully backup image for System Migration in path "
                          "(/tmpRoot/.qira/patch).",
                          "3 updater.c:N ==== Finish updater post-action ====",
                          "3 updater.c:N Congratulations!! The update has been completed!!"}))
        << r.Describe();
    // The versions read as major.minor.phase.build: 5.0.0.7000 for the running system against
    // 5.1.0.7100 in the patch, the build numbers of the second system-log line.
    EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update...", "Upgrade from version 5.0.0.7000 to version 5.1.0.7100",
                                      "Congratulations!! The update has been completed!!"}));
    EXPECT_TRUE(r.mounts_left.empty());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Run, SkippedFlashBlockAndOptionSChangeTheTrail)
{
    Appliance app;
    Patch().Marker("noflashupdate").Build(app);
    // With -s and the flash block skipped there is no A:10 and no P entry; the trail ends with S:0
    // twice where a plain run writes R:0 twice, and the file holds "S:0:" with eight blanks for
    // the same reason as R:0.
    Result r = app.Run({"-s"});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(WithoutPolls(r.progress), (Lines{"A:0", "C:0", "C:70", "C:100", "S:0", "S:0"})) << r.Describe();
    EXPECT_EQ(r.progress_file, "S:0:" + Blanks(8));
    Lines log = r.Log(kWithPriority);
    EXPECT_TRUE(Contains(log, "3 updater.c:N ==== Skip flash update ===="));
    EXPECT_FALSE(Contains(log, "3 updater.c:N ==== Start flash update ===="));
    EXPECT_EQ(log.back(), "3 updater.c:N Congratulations!! The update has been completed!!");
}

TEST(Run, SymlinkPlantedAtTheProgressFileIsNotFollowed)
{
    Appliance app;
    // The target's content is read back after the run: a write through the link would change it.
    app.Write("/etc.defaults/precious", "keep me\n");
    app.Symlink("/etc.defaults/precious", "/tmp/update.progress");
    app.Symlink("/tmp/created-through-link", "/tmp/update.message");
    RunOptions ro;
    ro.progress = RunOptions::kAsIs;
    ro.args = {"-q"};  // writes A:0 and A:-21
    Result r = app.Run(ro);
    EXPECT_EQ(r.status, 255) << r.Describe();
    EXPECT_EQ(app.Read("/etc.defaults/precious"), "keep me\n");
    struct stat st;
    // lstat looks at the link itself: still a symlink afterwards, so the progress was neither
    // written through it nor put in its place as a plain file.
    ASSERT_EQ(lstat(app.Path("/tmp/update.progress").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A dangling link: nothing is created at its target either.
    app.Symlink("/tmp/made-by-updater", "/tmp/update.progress");
    r = app.Run(ro);
    EXPECT_EQ(r.status, 255) << r.Describe();
    EXPECT_FALSE(app.Exists("/tmp/made-by-updater"));
}

TEST(Run, UpdateLogIsEmptiedAtStartOnlyWhenOver10000Bytes)
{
    // Two sizes straddle the limit: 10000 keeps the old bytes, 10001 empties the file before the
    // start line is written.
    for (size_t size : {size_t(10000), size_t(10001)}) {
        SCOPED_TRACE(size);
        Appliance app;
        std::string old;
        // The 29-byte line is repeated past the size and cut to it exactly; 10000 is no multiple
        // of 29, so the old text ends inside a line.
        while (old.size() < size)
            old += "2020/01/01 00:00:00\told line\n";
        old.resize(size);
        app.Write("/var/log/qiraupdate.log", old);
        Result r = app.Run({"-h"});
        EXPECT_EQ(r.status, 0) << r.Describe();
        std::string log = app.Read("/var/log/qiraupdate.log");
        if (size == 10000) {
            // At 10000 the run only appends; the appended part alone must parse to the start line
            // and end with a newline.
            ASSERT_EQ(log.substr(0, size), old);
            std::string added = log.substr(size);
            EXPECT_EQ(UpdateLogTexts(added), (Lines{"Start of the update..."}));
            EXPECT_TRUE(added.ends_with('\n')) << added;
        } else {
            // Over the limit the old text is gone: the whole file parses to the start line alone.
            EXPECT_EQ(app.UpdateLog(), (Lines{"Start of the update..."}));
        }
    }
}

TEST(Run, DiskCheckInNetworkInstallComparesTheDisksSystemWithThePatch)
{
    struct Case {
        std::string name;
        std::string disk_version;  // etc.defaults/VERSION on the system partition; "" none; "-" no device
        bool patch_version = true;
        int status;
    };
    // The patch is 5.1.0.7100. An older or equal system on the disk passes with 0, a newer one
    // ends with 10, a missing patch VERSION with 7, a missing system partition with 5, and a disk
    // without VERSION passes with 0.
    const std::string v7000 =
        KeyValueText({{"majorversion", "5"}, {"minorversion", "0"}, {"buildphase", "0"}, {"buildnumber", "7000"}});
    const std::string v7100 =
        KeyValueText({{"majorversion", "5"}, {"minorversion", "1"}, {"buildphase", "0"}, {"buildnumber", "7100"}});
    const std::string v7200 =
        KeyValueText({{"majorversion", "5"}, {"minorversion", "1"}, {"buildphase", "0"}, {"buildnumber", "7200"}});
    for (const Case &c : std::vector<Case>{
             {"older", v7000, true, 0},
             {"same build", v7100, true, 0},  // strict: equal builds pass
             {"newer", v7200, true, 10},
             {"no system", "", true, 0},
             {"no patch VERSION", v7000, false, 7},
             {"no system partition", "-", true, 5},
         }) {
        SCOPED_TRACE(c.name);
        Options o;
        o.net_install = true;
        // The last default device is the system partition: it is dropped for "-", emptied for "",
        // or given the case's VERSION.
        o.devices = DefaultDevices(false);
        Device &sys = o.devices.back();
        if (c.disk_version == "-")
            o.devices.pop_back();
        else if (c.disk_version.empty())
            sys.files.clear();
        else
            sys.files["etc.defaults/VERSION"] = c.disk_version;
        Appliance app(o);
        Patch p;
        if (!c.patch_version)
            p.Remove("VERSION");
        p.Build(app);
        Result r = app.Run({"-d", "/volume1/upd@te"});
        ASSERT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(r.status, c.status) << r.Describe();
        // No progress beyond A:0, no final report, and /tmpRoot is unmounted.
        EXPECT_EQ(r.progress, (Lines{"A:0"}));
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
        Lines log = r.Log(kWithPriority);
        // Whatever the status, none of these ends writes the failure line that the chdir failure
        // above does write.
        EXPECT_FALSE(
            Contains(log, "3 updater.c:N Failed to accomplish the update! (errno = " + std::to_string(c.status) + ")"));
        if (c.status == 5) {
            EXPECT_TRUE(Contains(log, "3 updater.c:N fail to mount root partition at /tmpRoot")) << r.Describe();
        }
        if (c.name == "newer") {
            // The disk's build is logged as the original one: 7200 against the patch's 7100.
            EXPECT_TRUE(Contains(log, "3 updater.c:N orgBuildNumber = 7200, newBuildNumber=7100")) << r.Describe();
        }
        if (c.name == "older") {
            EXPECT_EQ(app.UpdateLog(),
                      (Lines{"Start of the update...", "Upgrade from version 5.0.0.7000 to version 5.1.0.7100"}));
        }
    }
}

TEST(Run, SuccessOnVersion51DeletesTheOldPackageTool)
{
    struct Case {
        std::string name;
        std::string minor;  // of the running system
        bool tool;          // /usr/qira/bin/qirapkg present before the run
        bool fail;          // the run fails (no patch directory)
        bool tool_after;
        bool failed_line;  // "Failed to delete qirapkg, ..." logged
    };
    // Only a successful run on minor version 1 removes the tool; 5.0 keeps it, and so does a
    // failed run. With minor 1 and no tool the deletion fails with ENOENT, which is logged, and
    // the run still ends with 0.
    for (const Case &c : std::vector<Case>{
             {"5.1 success", "1", true, false, false, false},
             {"5.0 success", "0", true, false, true, false},
             {"5.1 failed run", "1", true, true, true, false},
             {"5.1 without the tool", "1", false, false, false, true},
         }) {
        SCOPED_TRACE(c.name);
        Appliance app;
        app.SetSystemVersion(
            {{"majorversion", "5"}, {"minorversion", c.minor}, {"buildphase", "0"}, {"buildnumber", "7000"}});
        if (c.tool)
            app.Write("/usr/qira/bin/qirapkg", "#!/bin/sh\n", 0755);
        Patch().Marker("noflashupdate").Build(app);
        RunOptions ro;
        // A patch directory taken from the missing /volume9 makes the run end at the chdir with
        // status 3, before any deletion.
        if (c.fail) {
            ro.argv0 = "/volume9/upd@te/updater";
            ro.program = "/volume1/upd@te/updater";
        }
        Result r = app.Run(ro);
        ASSERT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(r.status, c.fail ? 3 : 0) << r.Describe();
        EXPECT_EQ(app.Exists("/usr/qira/bin/qirapkg"), c.tool_after);
        EXPECT_EQ(Contains(r.Log(kWithPriority), "3 updater.c:N Failed to delete qirapkg, No such file or directory"),
                  c.failed_line)
            << r.Describe();
    }
}

TEST(Run, RollbackGoesOnAfterAFailedRestoreAndStopsAtAFailedMount)
{
    // The BIOS tool fails, which ends the run with the rollback after a
    // completed boot-partition update; before it exits it spoils the rollback.
    struct Case {
        const char *what;
        const char *spoil;  // shell lines the tool runs first
        bool mounted;       // the rollback can mount the boot partition
    };
    // In the first case the zImage backup turns into a directory, so only its copy back fails; in
    // the second /tmp/bootmnt turns into a plain file, so the boot partition cannot be mounted
    // there.
    for (const Case &c : std::vector<Case>{
             {"the backup of zImage cannot be copied back",
              "rm -f /volume1/qirab@ckup/zImage && mkdir /volume1/qirab@ckup/zImage\n", true},
             {"the boot partition cannot be mounted", "rmdir /tmp/bootmnt && : > /tmp/bootmnt\n", false},
         }) {
        SCOPED_TRACE(c.what);
        Appliance app;
        // The boot partition's files before the run, for the comparison after the rollback.
        const std::map<std::string, std::string> before = app.FilesOnDevice("qiraboot2");
        Patch patch;
        patch.File(kBiosTool, std::string("#!/bin/sh\n") + c.spoil + "exit 1\n", 0755).Build(app);
        // An archive staged by an earlier run, kept or removed by the rollback as the checks at
        // the end say.
        app.Write("/volume1/QiraUpgrade.tar.gz", "staged by an earlier run\n");
        Result r = app.Run(RunOptions{});
        // The failed BIOS tool ends the run with status 21 and the trail's last value P:-21.
        EXPECT_EQ(r.status, 21) << r.Describe();
        EXPECT_EQ(r.progress.back(), "P:-21") << r.Describe();
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();

        // The plain messages, without priority and source; every line after "fail to upgrade BIOS"
        // belongs to the rollback.
        Lines log = r.Log();
        auto bios = std::find(log.begin(), log.end(), "fail to upgrade BIOS");
        ASSERT_NE(bios, log.end()) << r.Describe();
        Lines rollback(bios + 1, log.end());
        ASSERT_FALSE(rollback.empty()) << r.Describe();
        EXPECT_EQ(rollback.back(), "Failed to accomplish the update! (errno = 21)");
        EXPECT_EQ(Contains(rollback, "fail to rollback flash (restore)"), c.mounted) << r.Describe();
        EXPECT_EQ(Contains(rollback, "fail to rollback flash (mount)"), !c.mounted) << r.Describe();
        // After the failed zImage restore the rollback still restores rd.gz; an unmounted
        // partition gets no "Restoring" line at all.
        EXPECT_EQ(Contains(rollback, "Restoring [rd.gz]"), c.mounted) << r.Describe();

        // The restore goes on past the entry that failed; a rollback that
        // cannot mount leaves the new files, the staged archives and the
        // backup directory where they are.
        std::map<std::string, std::string> after = app.FilesOnDevice("qiraboot2");
        // zImage stays new in both cases: its backup was spoiled in the first, the partition
        // unreachable in the second.
        EXPECT_EQ(after.at("zImage"), patch.Get("zImage"));
        if (c.mounted) {
            // With zImage put back to its old bytes, the rest of the partition must equal its
            // state before the run: every other entry was restored.
            after["zImage"] = before.at("zImage");
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(after.at("rd.gz"), patch.Get("rd.gz"));
        }
        // The staged archive and the backup directory are removed only by a rollback that mounted;
        // otherwise both stay.
        EXPECT_EQ(app.Exists("/volume1/QiraUpgrade.tar.gz"), !c.mounted);
        EXPECT_EQ(app.Exists("/volume1/qirab@ckup"), !c.mounted);
    }
}

TEST(Run, OptionsRAndGSkipTheAnalysisAndTheStaging)
{
    // -r and -g, each alone and with -x, skip the version analysis and the staging; -x does not
    // bring the decompression back.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-r", "/volume1"}, {"-g"}, {"-x", "-g"}, {"-r", "/volume1", "-x"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        Appliance app;
        // Recording mount lets the check below prove that the system partition was never mounted
        // for the copy.
        app.Record("mount");
        Patch patch;
        patch.Build(app);
        Result r = app.Run(args);
        // Stage C here is C:0 then at once C:100, with no C:70 and no poll between them.
        EXPECT_EQ(r.status, 0) << r.Describe();
        // Stage C holds no staging: C:0, then at once C:100.
        EXPECT_EQ(r.progress, (Lines{"A:0", "A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100",
                                     "C:0", "C:100", "R:0", "R:0"}))
            << r.Describe();
        Lines log = r.Log();
        EXPECT_FALSE(Contains(log, "orgBuildNumber = 7000, newBuildNumber=7100")) << "no analysis";
        EXPECT_EQ(r.ArgsOf("mount"), ArgList{}) << "no copy onto the system partition";
        // The archives stay in the patch directory with their bytes, and none of the staged names
        // appears in /volume1.
        for (const char *name : {"hda1.tgz", "packages", "indexdb.tgz", "qirahdpack_img.tgz"})
            EXPECT_EQ(app.Read(std::string("/volume1/upd@te/") + name), patch.Get(name)) << name;
        for (const char *name : {"QiraUpgrade.tar", "QiraUpgrade.tar.gz", "QiraUpgradePackages",
                                 "QiraUpgradeIndexdb.tgz", "QiraUpgradeQirahdpackImg.tgz"})
            EXPECT_FALSE(app.Exists(std::string("/volume1/") + name)) << name;
        EXPECT_FALSE(app.Exists("/volume1/qirab@ckup"));
    }
}

}  // namespace run_test
