// The boot-partition image update, end to end in the simulated appliance
// with real ext2 boot partitions and the real cp, grep, rm and sync: a full
// pass, every failure with its code, stage and end, the retries, -g and -r,
// the eMMC-boot archive, the third boot file, the backup and the rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/mount.h>

#include "bed.h"
#include "bootimg_util.h"

namespace bootimg_test {

using namespace bed;
using namespace bootimg;

namespace {

const char kStart[] = "Start of the updater...";
const char kBuild[] = "orgBuildNumber = 7000, newBuildNumber=7100";
const char kCongratulations[] = "Congratulations!! The update has been completed!!";

// A full pass writes these values up to the end of the flash block; each
// further attempt writes P:60 again.
const Lines kFlashTrail = {"A:0", "A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100"};

// The progress values of a run up to the end of the flash block, and
// whether the run ended in success; the staging that follows is tested on
// its own.
Lines FlashTrail(const Result &r)
{
    auto end = std::find(r.progress.begin(), r.progress.end(), "P:100");
    Lines trail(r.progress.begin(), end == r.progress.end() ? end : end + 1);
    EXPECT_EQ(r.progress.back(), "R:0") << r.Describe();
    return trail;
}

// The progress values up to `last`, and the failure value after it.
Lines TrailTo(const std::string &last, const std::string &failure)
{
    Lines trail;
    for (const std::string &v : kFlashTrail) {
        trail.push_back(v);
        if (v == last)
            break;
    }
    trail.push_back(failure);
    return trail;
}

std::string FailureLine(int code)
{
    return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
}

// The boot lock's line for a partition that cannot be mounted, without the
// errno (that of the vfat attempt, which depends on the kernel's file
// systems).
const char kMountFailed[] = "boot/boot_lock(N): failed to mount boot device /dev/qiraboot2 /tmp/bootmnt";

Lines WithoutErrno(Lines lines)
{
    for (std::string &l : lines)
        if (size_t at = l.find(" (errno:"); at != std::string::npos && l.ends_with(")"))
            l.resize(at);
    return lines;
}

// The restore of the default patch's entries after a failed install or in
// the rollback: every entry the patch carries is copied back from the
// backup or, without one, removed from the partition.
Lines RestoreLines(const std::vector<std::string> &copied, const std::vector<std::string> &removed,
                   const std::vector<std::string> &skipped = {"vender"})
{
    Lines lines;
    for (const char *part :
         {"zImage", "rd.gz", "vender", "grub_cksum.qira", "hda1.tgz", "updater", "VERSION", "checksum.qira"}) {
        auto in = [&](const std::vector<std::string> &v) { return std::find(v.begin(), v.end(), part) != v.end(); };
        if (in(skipped)) {
            lines.push_back(std::string("Skip restoring [") + part + "]");
            continue;
        }
        lines.push_back(std::string("Restoring [") + part + "]");
        if (in(copied))
            lines.push_back(std::string("Copying file [/volume1/qirab@ckup/") + part + "] as [/tmp/bootmnt/" + part +
                            "], result[0]");
        else if (in(removed))
            lines.push_back(std::string("Removing file [/tmp/bootmnt/") + part + "], result[0]");
    }
    return lines;
}

// The restore of the default appliance after the default patch: its four
// files come back, the three removed ones stay removed.
Lines DefaultRestoreLines()
{
    return RestoreLines({"zImage", "rd.gz", "grub_cksum.qira", "checksum.qira"}, {"hda1.tgz", "updater", "VERSION"});
}

// One run of a table: its set-up and how it must end.
struct Case {
    const char *what;
    std::function<void(Appliance &, Patch &)> setup;
    int code;
    Lines trail;
    Lines tail;                 // the last lines of the log, the failure line included
    bool backup_stays = false;  // qirab@ckup is left for a later look
    std::vector<std::string> args = {};
    Files on_partition = {};  // besides the default set, before and after
};

}  // namespace

TEST(BootImage, FullPassInstallsMergesVerifiesAndLeavesNothingBehind)
{
    Appliance app;
    app.Record("cksum");
    app.WriteOnDevice(kBoot2, "i211Tools.tgz", "old tools\n");
    // The patch lists its files in another order than the table: the merged
    // checksum file follows the table.
    Patch patch;
    patch.Checksummed({"grub_cksum.qira", "rd.gz", "zImage"});
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(FlashTrail(r), kFlashTrail) << r.Describe();

    // The boot-partition update's lines come first in the flash block, the
    // boot loader's and the BIOS's after them.
    Lines expected = {kStart, kBuild};
    Lines flash = FlashLines();
    expected.insert(expected.end(), flash.begin(), flash.end());
    Lines log = r.Log({.lines = true});
    ASSERT_GE(log.size(), expected.size()) << r.Describe();
    EXPECT_EQ(Lines(log.begin(), log.begin() + long(expected.size())), expected) << r.Describe();
    EXPECT_EQ(log.back(), kCongratulations);
    for (const LogLine &l : r.syslog)
        EXPECT_EQ(l.priority, 3) << l.message;

    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    // Verified after the wait, from a fresh mount: one cksum per entry.
    EXPECT_EQ(r.ArgsOf("cksum"), (ArgList{{"-o", "3", "/tmp/bootmnt/zImage"},
                                          {"-o", "3", "/tmp/bootmnt/rd.gz"},
                                          {"-o", "3", "/tmp/bootmnt/grub_cksum.qira"}}));
    EXPECT_GE(r.seconds, 5.0);
    EXPECT_FALSE(app.Exists(kBackupDir));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    // The first boot partition is not touched.
    EXPECT_EQ(app.ReadOnDevice("qiraboot1", "GRUB_VER"), "GRUB_VERSION=\"3\"\n");
}

TEST(BootImage, FailuresEndTheRunWithTheirCodeAndStage)
{
    auto with_restore = [](Lines head) {
        Lines restore = DefaultRestoreLines();
        head.insert(head.end(), restore.begin(), restore.end());
        head.push_back(FailureLine(16));
        return head;
    };
    std::vector<Case> cases;
    for (const std::string &file : kPatchBootFiles)
        cases.push_back({"patch without a required file",
                         [file](Appliance &, Patch &p) { p.Remove(file); },
                         19,
                         TrailTo("P:10", "P:-19"),
                         {"Lake of " + file + " for upgrade", "fail to initialize patch info", FailureLine(19)},
                         false});
    cases.insert(
        cases.end(),
        {
            {"the boot-loader script's shell is killed",
             [](Appliance &, Patch &p) { p.File("uboot_do_upd.sh", "kill -KILL $PPID $$\n"); },
             19,
             TrailTo("P:0", "P:-19"),
             {"QIRARedBootUpdCheckAndApply(N):Execute /bin/sh uboot_do_upd.sh Error",
              "fail to check if the uboot update is needed", FailureLine(19)},
             false},
            {"the boot partition cannot be mounted for the update",
             // The patch's own script leaves a file where the mount point was.
             [](Appliance &, Patch &p) { p.File("uboot_do_upd.sh", "rm -rf /tmp/bootmnt && : > /tmp/bootmnt\n"); },
             21,
             TrailTo("P:0", "P:-21"),
             {"boot/boot_lock(N): failed to mkdir.", "fail to unlock boot partition", FailureLine(21)},
             false},
            {"the backup directory cannot be made",
             [](Appliance &a, Patch &) {
                 a.Record("mkdir");
                 a.Plan("mkdir", {Outcome::Exit(1)});
             },
             15,
             TrailTo("P:30", "P:-15"),
             {"fail to create qirab@ckup.", "failed to backup images", FailureLine(15)},
             false},
            {"a required file cannot be backed up",
             [](Appliance &a, Patch &) {
                 a.Record("cp");
                 a.Plan("cp", OutcomeAt(2, Outcome::Exit(1)));
             },
             15,
             TrailTo("P:30", "P:-15"),
             {"fail to backup images. cp -f /tmp/bootmnt/rd.gz /volume1/qirab@ckup", "failed to backup images",
              FailureLine(15)},
             true},
            {"a file the partition holds but need not have cannot be backed up",
             [](Appliance &a, Patch &) {
                 a.Record("cp");
                 a.Plan("cp", OutcomeAt(4, Outcome::Exit(1)));
             },
             15,
             TrailTo("P:30", "P:-15"),
             {"fail to backup images. cp -f /tmp/bootmnt/VERSION /volume1/qirab@ckup", "failed to backup images",
              FailureLine(15)},
             true,
             {},
             {{"VERSION", "old version\n"}}},
            {"no checksum line for a boot file",
             [](Appliance &, Patch &p) {
                 p.Checksummed({"zImage", "rd.gz"});
             },
             16, TrailTo("P:40", "P:-16"),
             with_restore(
                 {"file [/tmp/bootmnt/rd.gz] process done.",
                  "Fail to get checksum. [/bin/grep -i grub_cksum.qira checksum.qira >> /tmp/checksum.qira.tmp]",
                  "failed to install images"}),
             true},
            {"the patch's VERSION cannot be read by the install",
             [](Appliance &, Patch &p) { p.RemoveVersionKey("unique"); },
             16,
             TrailTo("P:40", "P:-16"),
             with_restore({"Failed to get patch (/volume1/upd@te) info", "failed to install images"}),
             true,
             {"-r", "/volume1"}},  // no analysis to refuse it first
        });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what + std::string(": ") + c.tail.front());
        Appliance app;
        Files before = OldBootSet();
        for (const auto &[name, data] : c.on_partition) {
            app.WriteOnDevice(kBoot2, name, data);
            before[name] = data;
        }
        Patch patch;
        c.setup(app, patch);
        patch.Build(app);
        Result r = app.Run(c.args);
        ASSERT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(r.status, c.code) << r.Describe();
        EXPECT_EQ(r.progress, c.trail) << r.Describe();
        EXPECT_EQ(LogTail(r, c.tail.size()), c.tail) << r.Describe();
        EXPECT_EQ(app.UpdateLog().back(), FailureLine(c.code));
        // A plain end: the partition as it was, the backup as it was left.
        EXPECT_EQ(app.FilesOnDevice(kBoot2), before);
        EXPECT_EQ(app.Exists(kBackupDir), c.backup_stays);
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    }
}

TEST(BootImage, FiveFailedVerificationsRollBackToTheOldFilesByteForByte)
{
    Appliance app;
    // The partition holds a file of every entry, so that each comes back.
    Files before = OldBootSet();
    for (const auto &[name, data] : Files{{"vender", "old vender\n"},
                                          {"hda1.tgz", "old archive\n"},
                                          {"updater", "old updater\n"},
                                          {"VERSION", "old version\n"}}) {
        app.WriteOnDevice(kBoot2, name, data);
        before[name] = data;
    }
    // The patch's line for zImage never matches the zImage it carries.
    Patch patch;
    patch.File("vender", "new vender\n");
    patch.ChecksumText(ChecksumEntry("zImage", "other bytes") +
                       ChecksumFile({{"rd.gz", patch.Get("rd.gz")},
                                     {"vender", patch.Get("vender")},
                                     {"grub_cksum.qira", patch.Get("grub_cksum.qira")}}));
    patch.Build(app);
    RunOptions ro;
    ro.timeout_s = 300;
    Result r = app.Run(ro);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, 21) << r.Describe();
    Lines trail = TrailTo("P:40", "P:60");
    trail.insert(trail.end(), {"P:60", "P:60", "P:60", "P:60", "P:-21"});
    EXPECT_EQ(r.progress, trail) << r.Describe();

    Lines verifications;
    for (const std::string &line : r.Log({.lines = true}))
        if (line.find("verif") != std::string::npos || line.find("checksum file.") != std::string::npos)
            verifications.push_back(line);
    Lines expected;
    for (int attempt = 0; attempt < 5; attempt++)
        expected.insert(expected.end(), {"QIRABootVerifyPatch(N): fail to copy checksum file.",
                                         "failed to verify images, retry " + std::to_string(attempt)});
    EXPECT_EQ(verifications, expected) << r.Describe();
    // The rollback: every entry back from the backup, then the final report.
    Lines tail = RestoreLines(
        {"zImage", "rd.gz", "vender", "grub_cksum.qira", "hda1.tgz", "updater", "VERSION", "checksum.qira"}, {}, {});
    tail.push_back(FailureLine(21));
    EXPECT_EQ(LogTail(r, tail.size()), tail) << r.Describe();

    EXPECT_EQ(app.FilesOnDevice(kBoot2), before);
    EXPECT_FALSE(app.Exists(kBackupDir));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, OneFailedVerificationThenAGoodOneIsASuccess)
{
    Appliance app;
    app.Plan("cksum", {Outcome::Exit(0, "1 1 x\n"), Outcome::Run()});
    Patch patch;
    patch.Build(app);
    RunOptions ro;
    ro.timeout_s = 120;
    Result r = app.Run(ro);
    EXPECT_EQ(r.status, 0) << r.Describe();
    Lines trail = kFlashTrail;
    trail.insert(std::find(trail.begin(), trail.end(), "P:60"), "P:60");
    EXPECT_EQ(FlashTrail(r), trail) << r.Describe();
    Lines log = r.Log({.lines = true});
    EXPECT_EQ(std::count(log.begin(), log.end(), "failed to verify images, retry 0"), 1) << r.Describe();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.starts_with("failed"); }), 1);
    // The second attempt installs again.
    EXPECT_EQ(std::count(log.begin(), log.end(), "file [/tmp/bootmnt/zImage] process done."), 2);
    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    EXPECT_FALSE(app.Exists(kBackupDir));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, GroupUpdateBacksNothingUpRestoresNothingAndDoesNotRetry)
{
    const Lines kTrail = {"A:0", "A:10", "P:0", "P:10", "P:30", "P:40", "P:60"};
    auto trail = [&](const Lines &more) {
        Lines t = kTrail;
        t.insert(t.end(), more.begin(), more.end());
        return t;
    };
    const std::vector<Case> cases = {
        {"success",
         [](Appliance &, Patch &) {},
         0,
         trail({"P:70", "P:80", "P:100", "C:0", "C:100", "R:0", "R:0"}),
         {"==== Finish flash update ====", "==== Finish updater post-action ====", kCongratulations}},
        {"failed install",
         [](Appliance &, Patch &p) {
             p.Checksummed({"zImage", "rd.gz"});
         },
         16,
         {"A:0", "A:10", "P:0", "P:10", "P:30", "P:40", "P:-16"},
         {"Fail to get checksum. [/bin/grep -i grub_cksum.qira checksum.qira >> /tmp/checksum.qira.tmp]",
          "failed to install images", FailureLine(16)}},
        {"failed verification",
         [](Appliance &a, Patch &) { a.Plan("cksum", {Outcome::Exit(0, "1 1 x\n")}); },
         21,
         trail({"P:-21"}),
         {"QIRABootVerifyPatch(N): fail to copy checksum file.", "failed to verify images, retry 0", FailureLine(21)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app;
        app.Record("cp");
        Patch patch;
        c.setup(app, patch);
        patch.Build(app);
        Result r = app.Run({"-g"});
        EXPECT_EQ(r.status, c.code) << r.Describe();
        EXPECT_EQ(r.progress, c.trail) << r.Describe();
        EXPECT_EQ(LogTail(r, c.tail.size()), c.tail) << r.Describe();
        Lines log = r.Log({.lines = true});
        EXPECT_EQ(std::find(log.begin(), log.end(), kBuild), log.end()) << "no analysis with -g";
        // Nothing is copied from the partition, and nothing is put back.
        for (const ArgList::value_type &args : r.ArgsOf("cp"))
            EXPECT_FALSE(args.size() > 1 && args[1].starts_with("/tmp/bootmnt/")) << args[1];
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.starts_with("Restor"); }),
                  0);
        EXPECT_FALSE(app.Exists(kBackupDir));

        // A failed install leaves what it wrote before the failure.
        Files expected = NewBootSet(patch);
        if (c.code == 16) {
            expected = OldBootSet();
            for (const char *name : {"zImage", "rd.gz"})
                expected[name] = patch.Get(name);
        }
        EXPECT_EQ(app.FilesOnDevice(kBoot2), expected);
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    }
}

TEST(BootImage, OptionRInstallsWithoutMergeOrVerification)
{
    Appliance app;
    app.Record("grep");
    app.Record("cksum");
    Patch patch;
    patch.Build(app);
    Result r = app.Run({"-r", "/volume1"});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(FlashTrail(r), kFlashTrail) << r.Describe();
    EXPECT_EQ(r.ArgsOf("grep"), ArgList{});
    EXPECT_EQ(r.ArgsOf("cksum"), ArgList{});
    Lines log = r.Log({.lines = true});
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.starts_with("checksum"); }), 0)
        << r.Describe();
    // The partition keeps its own checksum file.
    Files expected = NewBootSet(patch);
    expected["checksum.qira"] = OldBootSet()["checksum.qira"];
    EXPECT_EQ(app.FilesOnDevice(kBoot2), expected);
    EXPECT_FALSE(app.Exists(kBackupDir));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, MainArchiveGoesOnThePartitionOnlyWithEmmcBoot)
{
    for (bool emmc : {false, true}) {
        SCOPED_TRACE(emmc ? "eMMC boot" : "no eMMC boot");
        Appliance app;
        app.SetPlatform(With(DefaultPlatform(false), "support_emmc_boot", emmc ? "yes" : "no"));
        app.WriteOnDevice(kBoot2, "hda1.tgz", "old archive\n");
        Patch patch;
        patch.Checksummed({"zImage", "rd.gz", "grub_cksum.qira", "hda1.tgz"});
        patch.Build(app);
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(r.status, 0) << r.Describe();
        // Without eMMC boot the archive is removed and gets no lines.
        std::vector<std::string> installed = kPatchBootFiles;
        if (emmc)
            installed.push_back("hda1.tgz");
        EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch, installed));
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    }
}

TEST(BootImage, ThirdBootFileIsInstalledAndRestoredAsVender)
{
    const std::vector<std::string> withVender = {"zImage", "rd.gz", "vender", "grub_cksum.qira"};
    {
        SCOPED_TRACE("installed");
        Appliance app;
        Patch patch;
        patch.File("vender", "new vender\n");
        patch.Build(app);
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch, withVender));
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    }
    // After a failed install the partition's own vender comes back, or the
    // installed one goes when the partition had none.
    for (const std::string old : {"old vender\n", ""}) {
        SCOPED_TRACE(old.empty() ? "restored: none before" : "restored: one before");
        Appliance app;
        Files before = OldBootSet();
        if (!old.empty()) {
            app.WriteOnDevice(kBoot2, "vender", old);
            before["vender"] = old;
        }
        Patch patch;
        patch.File("vender", "new vender\n");
        patch.Checksummed({"zImage", "rd.gz", "vender"});  // the install fails after vender
        patch.Build(app);
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(r.status, 16) << r.Describe();
        Lines log = r.Log({.lines = true});
        EXPECT_NE(std::find(log.begin(), log.end(), "file [/tmp/bootmnt/vender] process done."), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(),
                            old.empty()
                                ? "Removing file [/tmp/bootmnt/vender], result[0]"
                                : "Copying file [/volume1/qirab@ckup/vender] as [/tmp/bootmnt/vender], result[0]"),
                  log.end())
            << r.Describe();
        EXPECT_EQ(app.FilesOnDevice(kBoot2), before);
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    }
}

TEST(BootImage, BackupOfAnEarlierRunIsNeverRestored)
{
    Appliance app;
    // Left by an earlier run: files this partition does not hold, and an
    // older zImage.
    app.Write("/volume1/qirab@ckup/vender", "stale vender\n");
    app.Write("/volume1/qirab@ckup/hda1.tgz", "stale archive\n");
    app.Write("/volume1/qirab@ckup/zImage", "stale kernel\n");
    Patch patch;
    patch.File("vender", "new vender\n");
    patch.Checksummed({"zImage", "rd.gz", "vender"});  // the install fails after vender
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 16) << r.Describe();
    EXPECT_EQ(app.FilesOnDevice(kBoot2), OldBootSet());
    // The backup holds this run's files alone.
    Files old = OldBootSet();
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.qira", "checksum.qira"})
        EXPECT_EQ(app.Read(std::string(kBackupDir) + "/" + name), old[name]) << name;
    for (const char *name : {"vender", "hda1.tgz"})
        EXPECT_FALSE(app.Exists(std::string(kBackupDir) + "/" + name)) << name;
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, FailedRemountBeforeVerificationIsAPlainEndThatKeepsTheBackup)
{
    Appliance app;
    // The last command of the install takes the partition's node away.
    app.StandIn("/usr/bin/sync", "#!/bin/sh\nmv /dev/qiraboot2 /dev/qiraboot2.gone\n");
    Patch patch;
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 21) << r.Describe();
    EXPECT_EQ(r.progress, TrailTo("P:60", "P:-21")) << r.Describe();
    EXPECT_EQ(WithoutErrno(LogTail(r, 3)), (Lines{kMountFailed, "fail to unlock boot partition", FailureLine(21)}))
        << r.Describe();
    // No rollback: the installed files stay, and so does their backup.
    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    Files old = OldBootSet();
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.qira", "checksum.qira"})
        EXPECT_EQ(app.Read(std::string(kBackupDir) + "/" + name), old[name]) << name;
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, FirstLookEndsTheRunWhenThePartitionCannotBeMounted)
{
    Options o;
    for (const Device &d : DefaultDevices(false))
        if (d.name != kBoot2)
            o.devices.push_back(d);
    Appliance app(o);
    Patch().Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 21) << r.Describe();
    EXPECT_EQ(r.progress, (Lines{"A:0", "A:-21"})) << r.Describe();
    EXPECT_EQ(WithoutErrno(LogTail(r, 5)), (Lines{"==== Start flash update ====", "This is X86 platform", kMountFailed,
                                                  "Failed to mount boot partition", FailureLine(21)}))
        << r.Describe();
    EXPECT_EQ(app.UpdateLog().back(), FailureLine(21));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, FirstLookLogsAFailedRemovalOfTheOldToolsAndGoesOn)
{
    Appliance app;
    app.WriteOnDevice(kBoot2, "i211Tools.tgz", "old tools\n");
    app.Record("rm");
    app.Plan("rm", {Outcome::Exit(1), Outcome::Run()});
    Patch patch;
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    Lines log = r.Log({.lines = true});
    EXPECT_NE(std::find(log.begin(), log.end(), "Failed to remove file:/tmp/bootmnt/i211Tools.tgz, Err[1]"), log.end())
        << r.Describe();
    EXPECT_EQ(r.ArgsOf("rm").front(), (std::vector<std::string>{"-f", "/tmp/bootmnt/i211Tools.tgz"}));
    Files expected = NewBootSet(patch);
    expected["i211Tools.tgz"] = "old tools\n";
    EXPECT_EQ(app.FilesOnDevice(kBoot2), expected);
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, BootLoaderScriptRunsInThePatchDirectoryWhateverItsExitStatus)
{
    Appliance app;
    Patch patch;
    patch.File("uboot_do_upd.sh", "pwd > /tmp/script-ran\nexit 3\n");
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(app.Read("/tmp/script-ran"), "/volume1/upd@te\n");
    Lines log = r.Log({.lines = true});
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &l) { return l.starts_with("QIRARedBootUpdCheckAndApply"); }),
              0);
    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

// ---- power-safe writes ------------------------------------------------------------

TEST(BootImage, SuccessfulRunLeavesNoTemporaryNameOnEitherBootPartitionNorOnTheVolume)
{
    Appliance app;
    // A boot loader newer than the first partition's, and hda1.tgz
    // decompressed: every file that goes through a temporary name.
    Patch patch;
    patch.File("QiraBootLoader.efi", "new boot loader " + std::string(2000, 'L') + "\n")
        .File("GRUB_VER", "GRUB_VERSION=\"4\"\n");
    patch.Build(app);
    Result r = app.Run({"-x"});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(app.ReadOnDevice("qiraboot1", "EFI/boot/QiraBootLoader.efi"), patch.Get("QiraBootLoader.efi"));
    EXPECT_EQ(app.ReadOnDevice("qiraboot1", "GRUB_VER"), patch.Get("GRUB_VER"));
    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    EXPECT_TRUE(app.Exists("/volume1/QiraUpgrade.tar"));
    auto temporary = [](const std::string &path) {
        std::string name = path.substr(path.rfind('/') + 1);
        return (name.starts_with(".") && name.find(".new") != std::string::npos) || name.ends_with(".part");
    };
    Lines left;
    for (const char *device : {"qiraboot1", "qiraboot2"})
        for (const auto &[path, data] : app.FilesOnDevice(device))
            if (temporary(path))
                left.push_back(std::string(device) + ": " + path);
    DIR *d = opendir(app.Path("/volume1").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        if (temporary(e->d_name))
            left.push_back(std::string("/volume1/") + e->d_name);
    closedir(d);
    EXPECT_EQ(left, Lines{});
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

TEST(BootImage, PartitionWithoutRoomForASecondKernelIsUpdatedInPlace)
{
    // 2 MB of ext2: a kernel of 1.2 MB does not fit beside the old one.
    Options o;
    o.devices = DefaultDevices(false);
    for (Device &d : o.devices)
        if (d.name == kBoot2) {
            d.size_mb = 2;
            d.files["zImage"] = std::string(1200 << 10, 'o');
            std::vector<std::pair<std::string, std::string>> entries;
            for (const char *name : {"zImage", "rd.gz", "grub_cksum.qira"})
                entries.push_back({name, d.files[name]});
            d.files["checksum.qira"] = ChecksumFile(entries);
        }
    Appliance app(o);
    Patch patch;
    patch.File("zImage", std::string(1200 << 10, 'n'));
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    Lines log = r.Log({.lines = true});
    EXPECT_NE(
        std::find(log.begin(), log.end(), "no room for a second copy of [zImage] on [/tmp/bootmnt]: copied in place"),
        log.end())
        << r.Describe();
    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

// A cut during an earlier install left a torn kernel and the whole backup:
// the next run keeps that backup, and a failed install puts the whole old
// set back, not the torn kernel.
TEST(BootImage, WholeBackupOfAnEarlierRunIsKeptOverATornPartitionAndRestored)
{
    Appliance app;
    const Files old = OldBootSet();
    for (const auto &[name, data] : old)
        app.Write(std::string(kBackupDir) + "/" + name, data);
    app.WriteOnDevice(kBoot2, "zImage", old.at("zImage").substr(0, old.at("zImage").size() / 2));
    Patch patch;
    patch.Checksummed({"zImage", "rd.gz"});  // the install fails at grub_cksum.qira
    patch.Build(app);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 16) << r.Describe();
    Lines log = r.Log({.lines = true});
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "keeping the backup in /volume1/qirab@ckup: the boot partition fails its checksum file"),
              log.end())
        << r.Describe();
    EXPECT_EQ(app.FilesOnDevice(kBoot2), old);
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
}

}  // namespace bootimg_test
