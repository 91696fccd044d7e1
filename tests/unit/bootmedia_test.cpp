// The choice of the boot medium and the eMMC branch in the private tree of
// the boot media (bootmedia_tree.h).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "bootmedia_tree.h"

namespace bootmedia_test {

namespace {

using namespace boot_media;

// The one mount call an eMMC row expects, of /dev/sda4 on the boot volume; rows that get past the
// mount expect it followed by kUmount, and EmmcMountFails expects it alone.
const Texts kMountEmmc = {"mount [/dev/sda4] [/tmp/bootmnt]"};
// The progress values of a full eMMC run; failing rows cut it with Upto at the last value reached,
// so Upto(kEmmcProgress, "P:30") gives A:10, P:0, P:10, P:20, P:30.
const Texts kEmmcProgress = {"A:10", "P:0", "P:10", "P:20", "P:30", "P:40", "P:50"};
// Logged on eMMC runs that get through; LoggedInOrder only needs it somewhere before the later
// expected lines, not right next to them.
const char kEmmcExist[] = "The Emmc exist.";

// The volume after the eMMC install: the patch's files but VERSION.
const Files kNewEmmcVolume = Without(kNewUbiVolume, "VERSION");
// The patch's files whose checksum lines the volume's checksum.qira must hold after a merge, in
// this order; Check swaps the kMerged marker that kNewEmmcVolume keeps from kNewUbiVolume for
// Merged() of these names.
const Texts kEmmcMerged = {"zImage", "rd.gz", "grub_cksum.qira", "hda1.tgz"};

// Fields in order: name, fUbi, fEmmc, fGroup, fNoChecksum, spoil, code, progress, log, calls,
// volume, merged, mtd, backup. Every row expects kOldMtd, so these runs leave the NAND partitions
// as they were. A backup of Files{} requires an empty backup directory, while a row that leaves
// backup out does not check it at all. The last log entry must also be the last line logged.
const BranchCase kBranchCases[] = {
    // ---- eMMC ----
    {"EmmcFullPass", 0, 1, 0, 0, nullptr, 0, kEmmcProgress,
     {kEmmcExist, kScriptSkip, "checksum file updated by [/bin/cp -f /tmp/checksum.qira.tmp /tmp/bootmnt/.checksum.qira.new]",
      kFinish},
     Cat({kMountEmmc, kUmount}), kNewEmmcVolume, kEmmcMerged, kOldMtd, kOldBackup},
    // No merge: the volume's old checksum file fails the new files.
    {"EmmcWithROptionVerifiesTheOldChecksumFile", 0, 1, 0, 1, nullptr, 21, Upto(kEmmcProgress, "P:40"),
     {"QIRABootVerifyPatch(N): fail to copy checksum file.", "failed to verify images", "Restoring [zImage]",
      "Copying file [/volume1/qirab@ckup/checksum.qira] as [/tmp/bootmnt/checksum.qira], result[0]"},
     Cat({kMountEmmc, kUmount}), kOldVolume, {}, kOldMtd},
    {"EmmcGroupUpdateMakesNoBackup", 0, 1, 1, 0, nullptr, 0, kEmmcProgress, {kEmmcExist, kFinish},
     Cat({kMountEmmc, kUmount}), kNewEmmcVolume, kEmmcMerged, kOldMtd, Files{}},
    // Without a backup a restore would remove the files the install never
    // reached.
    {"EmmcGroupUpdateRestoresNothing", 0, 1, 1, 0, [](BootMediaTree &t) { t.DropLine("rd.gz"); }, 16,
     Upto(kEmmcProgress, "P:30"),
     {"Fail to get checksum. [/bin/grep -i rd.gz checksum.qira >> /tmp/checksum.qira.tmp]",
      "failed to install images"},
     Cat({kMountEmmc, kUmount}), With(kOldVolume, {{"zImage", kNewKernel}}), {}, kOldMtd, Files{}},
    {"EmmcGroupUpdateVerificationFailsRestoresNothing", 0, 1, 1, 0,
     [](BootMediaTree &t) { t.BreakLine("grub_cksum.qira"); }, 21, Upto(kEmmcProgress, "P:40"),
     {"QIRABootVerifyPatch(N): fail to copy checksum file.", "failed to verify images"}, Cat({kMountEmmc, kUmount}),
     kNewEmmcVolume, kEmmcMerged, kOldMtd, Files{}},
    {"EmmcMountFails", 0, 1, 0, 0, [](BootMediaTree &t) { t.tree.Plan("mount", {Outcome::Exit(32)}); }, 21,
     {"A:10", "P:0"}, {"Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]", "Fail to mount [/dev/sda4]"},
     kMountEmmc, kOldVolume, {}, kOldMtd},
    {"EmmcRequiredFileMissing", 0, 1, 0, 0, [](BootMediaTree &) { unlink("zImage"); }, 19,
     Upto(kEmmcProgress, "P:10"), {"Lake of zImage for upgrade", "Fail to initialize patch info"},
     Cat({kMountEmmc, kUmount}), kOldVolume, {}, kOldMtd},
    {"EmmcBackupFails", 0, 1, 0, 0, [](BootMediaTree &) { unlink("/tmp/bootmnt/grub_cksum.qira"); }, 15,
     Upto(kEmmcProgress, "P:20"),
     {"fail to backup images. cp -f /tmp/bootmnt/grub_cksum.qira /volume1/qirab@ckup", "failed to backup images"},
     Cat({kMountEmmc, kUmount}), Without(kOldVolume, "grub_cksum.qira"), {}, kOldMtd},
    {"EmmcInstallFailsAndRestores", 0, 1, 0, 0, [](BootMediaTree &t) { t.DropLine("rd.gz"); }, 16,
     Upto(kEmmcProgress, "P:30"),
     {"failed to install images", "Restoring [zImage]",
      "Copying file [/volume1/qirab@ckup/checksum.qira] as [/tmp/bootmnt/checksum.qira], result[0]"},
     Cat({kMountEmmc, kUmount}), kOldVolume, {}, kOldMtd},
    {"EmmcVerificationFailsAndRestores", 0, 1, 0, 0, [](BootMediaTree &t) { t.BreakLine("grub_cksum.qira"); }, 21,
     Upto(kEmmcProgress, "P:40"),
     {"QIRABootVerifyPatch(N): fail to copy checksum file.", "failed to verify images", "Restoring [zImage]",
      "Copying file [/volume1/qirab@ckup/checksum.qira] as [/tmp/bootmnt/checksum.qira], result[0]"},
     Cat({kMountEmmc, kUmount}), kOldVolume, {}, kOldMtd},

    // ---- neither ----
    {"NeitherFlagRunsOnlyTheScriptStep", 0, 0, 0, 0, nullptr, 0, {"A:10", "P:0"}, {kScriptSkip, kFinish}, {},
     kOldVolume, {}, kOldMtd, Files{}},
};

// Adds nothing to BranchTest, whose SetUp builds a fresh tree for each row.
class BootMediaBranch : public BranchTest {};

}  // namespace

TEST_P(BootMediaBranch, EndsWithItsCodeProgressCallsVolumeAndPartitions)
{
    // Sets the row's flags and applies spoil, then calls Forget so the setup's own calls are not
    // counted. It then runs UPDTBootMediaUpdate(fNoChecksum) and compares code, progress, log,
    // tool calls, volume, partitions and backup.
    Check();
}

// Each test takes its row's name, so every name must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, BootMediaBranch, ::testing::ValuesIn(kBranchCases),
                         [](const ::testing::TestParamInfo<BranchCase> &info) { return std::string(info.param.name); });

}  // namespace bootmedia_test
