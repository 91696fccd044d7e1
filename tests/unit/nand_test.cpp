// The UBI branch and the NAND operations in the private tree of the boot
// media (bootmedia_tree.h), the branch run through the choice of the medium.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bootmedia_tree.h"
#include "files.h"
#include "updt_bootimg.h"
#include "updt_nand.h"
#include "updt_run.h"

namespace nand_test {

namespace {

using namespace boot_media;

// The mount call every UBI row expects first. Each bracket pair in a recorded call holds one
// argument as the tool received it, so a path with blanks stays inside one pair.
const Texts kMountUbi = {"mount [-t] [ubifs] [ubi0:patch] [/tmp/bootmnt]"};

// Builds the two calls that writing a file to partition n records: an erase of the whole
// partition, then nandwrite with -p. For example, Write(3, "zImage") gives "flash_erase
// [/dev/mtd3] [0] [0]" and "nandwrite [-p] [/dev/mtd3] [zImage]".
Texts Write(int n, const std::string &image)
{
    const std::string dev = "[/dev/mtd" + std::to_string(n) + "]";
    return {"flash_erase " + dev + " [0] [0]", "nandwrite [-p] " + dev + " [" + image + "]"};
}

// The restore writes the backup.
Texts WriteBack(int n, const std::string &file, const std::string &upgradeDir = "/volume1")
{
    // The path is upgradeDir + "/qirab@ckup/" + file, taken as it stands. WriteBack(4, "rd.gz")
    // writes "/volume1/qirab@ckup/rd.gz" to /dev/mtd4, and kOddUpgradeDir keeps its blank and
    // "$(...)" inside one bracket pair.
    return Write(n, upgradeDir + "/qirab@ckup/" + file);
}

Texts Dump(int n, const std::string &file, size_t length)
{
    return {"nanddump [-l] [" + std::to_string(length) + "] [-f] [/tmp/mtdImage/" + file + ".tmp] [/dev/mtd" +
            std::to_string(n) + "]"};
}

// The progress lines of a full pass, in order. Rows that stop early expect them only up to the
// mark they reach, through Upto.
const Texts kUbiProgress = {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100"};

// The first message of every row that runs past the mount; rows that fail at or before the mount
// leave it out.
const char kUbiExist[] = "The QiraBoot partitions exist.";
const char kRestoreStops[] = "Fail to restore [hda1.tgz]";  // the first file the install never reached

// The file names the full-pass rows expect, in this order. The vender row lists vender right after
// rd.gz instead.
const Texts kUbiMerged = {"zImage", "rd.gz", "grub_cksum.qira", "hda1.tgz", "VERSION"};
const std::string kNewVender = "new vender\n";
// Expected contents of /dev/mtd3, /dev/mtd4 and /dev/mtd5, in that order. mtd5 keeps its old
// content when the patch has no vender; only UbiVenderThroughMtd5 expects kNewVender there.
const std::array<std::string, 3> kNewMtd = {kNewKernel, "new ramdisk\n", "old vender\n"};

// Makes one cp call fail while the others run. cp is recorded, and its plan is callsBefore real
// runs, one exit with status 1, then one more real run.
void PlanCpFailure(BootMediaTree &t, int callsBefore)
{
    t.tree.Record("/usr/bin/cp");
    // With callsBefore 4, calls 1 to 4 run, call 5 exits with 1, and call 6 runs again.
    std::vector<Outcome> plan(size_t(callsBefore), Outcome::Run());
    plan.push_back(Outcome::Exit(1));
    plan.push_back(Outcome::Run());
    t.tree.Plan("cp", plan);
}

// Adds vender to the patch, so the install also writes and dumps /dev/mtd5 (11 bytes).
void AddVender(BootMediaTree &t)
{
    t.AddToPatch("vender", kNewVender);
}

// Runs the verification on a partition that the first write left erased.
void FirstWriteDoesNothing(BootMediaTree &t)
{
    // The first nandwrite exits 0 without running the tool, so mtd3 keeps the bytes the erase
    // left. The second one, the restore, really writes.
    t.tree.Plan("nandwrite", {Outcome::Exit(0), Outcome::Run()});
}

// A blank and a command substitution: if any shell expanded this path, /x would exist afterwards.
const std::string kOddUpgradeDir = "/vol 1$(touch /x)";

// A failure after the writes have begun expects WriteBack for each partition the patch carries,
// including ones never written. In UbiEraseFails only mtd3 is erased, yet both mtd3 and mtd4 are
// written back.
const BranchCase kUbiCases[] = {
    {"UbiFullPass", 1, 0, 0, 0, nullptr, 0, kUbiProgress, {kUbiExist, kScriptSkip, kFinish},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), Dump(3, "zImage", 1512), Dump(4, "rd.gz", 12), kUmount}),
     kNewUbiVolume, kUbiMerged, kNewMtd, kOldBackup},
    {"UbiWithROptionIsTheSame", 1, 0, 0, 1, nullptr, 0, kUbiProgress, {kUbiExist, kScriptSkip, kFinish},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), Dump(3, "zImage", 1512), Dump(4, "rd.gz", 12), kUmount}),
     kNewUbiVolume, kUbiMerged, kNewMtd},
    {"UbiGroupUpdateBacksUpAndSkipsVerification", 1, 1, 1, 0, nullptr, 0, kUbiProgress,
     {kUbiExist, kScriptSkip, kFinish}, Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), kUmount}),
     kNewUbiVolume, kUbiMerged, kNewMtd, kOldBackup},
    {"UbiVenderThroughMtd5", 1, 0, 0, 0, AddVender, 0, kUbiProgress, {kUbiExist, kScriptSkip, kFinish},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), Write(5, "vender"), Dump(3, "zImage", 1512),
          Dump(4, "rd.gz", 12), Dump(5, "vender", 11), kUmount}),
     With(kNewUbiVolume, {{"vender", kNewVender}}), {"zImage", "rd.gz", "vender", "grub_cksum.qira", "hda1.tgz", "VERSION"},
     {kNewKernel, "new ramdisk\n", kNewVender}, kOldVolume},
    {"UbiMountFails", 1, 0, 0, 0, [](BootMediaTree &t) { t.tree.Plan("mount", {Outcome::Exit(32)}); }, 21,
     {"A:10", "P:0"}, {"Fail to mount volume [ubi0:patch] on [/tmp/bootmnt]", "Fail to mount [ubi0:patch]"},
     kMountUbi, kOldVolume, {}, kOldMtd},
    {"UbiRequiredFileMissing", 1, 0, 0, 0, [](BootMediaTree &) { unlink("rd.gz"); }, 19,
     Upto(kUbiProgress, "P:10"), {"Lake of rd.gz for upgrade", "Fail to initialize patch info"},
     Cat({kMountUbi, kUmount}), kOldVolume, {}, kOldMtd},
    {"UbiBackupFails", 1, 0, 0, 0, [](BootMediaTree &) { unlink("/tmp/bootmnt/rd.gz"); }, 15,
     Upto(kUbiProgress, "P:30"),
     {"fail to backup images. cp -f /tmp/bootmnt/rd.gz /volume1/qirab@ckup", "failed to backup images"},
     Cat({kMountUbi, kUmount}), Without(kOldVolume, "rd.gz"), {}, kOldMtd},
    {"UbiGrepFindsNoLine", 1, 0, 0, 0, [](BootMediaTree &t) { t.DropLine("rd.gz"); }, 16,
     Upto(kUbiProgress, "P:40"),
     {"Fail to get checksum. [/bin/grep -i rd.gz checksum.qira >> /tmp/checksum.qira.tmp]",
      "failed to install images", kRestoreStops},
     Cat({kMountUbi, Write(3, "zImage"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}), kOldVolume, {},
     kOldMtd},
    {"UbiEraseFails", 1, 0, 0, 0,
     [](BootMediaTree &t) { t.tree.Plan("flash_erase", {Outcome::Exit(1), Outcome::Run()}); }, 16,
     Upto(kUbiProgress, "P:40"),
     {"Fail to do command [/usr/qira/bin/flash_erase /dev/mtd3 0 0]", "Fail to erase MTD [/dev/mtd3]",
      "failed to install images", kRestoreStops},
     Cat({kMountUbi, {"flash_erase [/dev/mtd3] [0] [0]"}, WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}),
     kOldVolume, {}, kOldMtd},
    {"UbiNandwriteExits1", 1, 0, 0, 0,
     [](BootMediaTree &t) { t.tree.Plan("nandwrite", {Outcome::Exit(1), Outcome::Run()}); }, 16,
     Upto(kUbiProgress, "P:40"),
     {"Failed do command [/usr/qira/bin/nandwrite -p /dev/mtd3 zImage]", "Fail to write [zImage] to MTD [/dev/mtd3]",
      "failed to install images", kRestoreStops},
     Cat({kMountUbi, Write(3, "zImage"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}), kOldVolume, {},
     kOldMtd},
    {"UbiNandwriteKilled", 1, 0, 0, 0,
     [](BootMediaTree &t) { t.tree.Plan("nandwrite", {Outcome::SignalWithShell(SIGKILL), Outcome::Run()}); }, 16,
     Upto(kUbiProgress, "P:40"),
     {"Failed do command [/usr/qira/bin/nandwrite -p /dev/mtd3 zImage]", "Fail to write [zImage] to MTD [/dev/mtd3]",
      "failed to install images", kRestoreStops},
     Cat({kMountUbi, Write(3, "zImage"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}), kOldVolume, {},
     kOldMtd},
    // Four backups, then the install's copy of zImage.
    {"UbiCopyOntoTheVolumeFails", 1, 0, 0, 0, [](BootMediaTree &t) { PlanCpFailure(t, 4); }, 16,
     Upto(kUbiProgress, "P:40"), {"fail to install patch.", "failed to install images", kRestoreStops},
     Cat({kMountUbi, Write(3, "zImage"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}), kOldVolume, {},
     kOldMtd},
    // Four backups and five copies: the whole install has run.
    {"UbiChecksumCopyFails", 1, 0, 0, 0, [](BootMediaTree &t) { PlanCpFailure(t, 9); }, 16,
     Upto(kUbiProgress, "P:40"),
     {"UPDTExecute(N): failed to execute cmd=[/bin/cp -f /tmp/checksum.qira.tmp /tmp/bootmnt/checksum.qira], ret = 1",
      "failed to install images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}),
     kOldVolume, {}, kOldMtd},
    {"UbiVenderRestoredThroughMtd5", 1, 0, 0, 0,
     [](BootMediaTree &t) {
         AddVender(t);
         // UbiChecksumCopyFails lets 9 cp calls run before the checksum copy. vender adds one
         // backup and one install copy, so 11 real runs make that same checksum copy the one that
         // fails.
         PlanCpFailure(t, 11);
     },
     16, Upto(kUbiProgress, "P:40"), {"failed to install images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), Write(5, "vender"), WriteBack(3, "zImage"),
          WriteBack(4, "rd.gz"), WriteBack(5, "vender"), kUmount}),
     kOldVolume, {}, kOldMtd, kOldVolume},
    // The dump has the file's length and the erased partition's bytes.
    {"UbiDumpWithWrongBytes", 1, 0, 0, 0, FirstWriteDoesNothing, 21, Upto(kUbiProgress, "P:60"),
     {"Checksum of [zImage] and MTD [zImage] are not match.", "Fail to verify MTD image", "failed to verify images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), Dump(3, "zImage", 1512), WriteBack(3, "zImage"),
          WriteBack(4, "rd.gz"), kUmount}),
     kOldVolume, {}, kOldMtd, kOldBackup},
    {"UbiVolumeFailsItsChecksumFile", 1, 0, 0, 0, [](BootMediaTree &t) { t.BreakLine("grub_cksum.qira"); }, 21,
     Upto(kUbiProgress, "P:60"),
     {"QIRAUbifsVolumeVerifyPatch(N): fail to copy checksum file.", "failed to verify images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}),
     kOldVolume, {}, kOldMtd},
    {"UbiUpgradeDirectoryWithBlankAndCommand", 1, 0, 0, 0,
     [](BootMediaTree &t) {
         // Sets the upgrade directory global to the odd path; snprintf copies it verbatim and cuts
         // it at the buffer's size.
         snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", kOddUpgradeDir.c_str());
         // The directory must exist so the backup into its qirab@ckup can succeed.
         files::MkdirP(kOddUpgradeDir);
         // Makes verification fail, so the restore reads back from the odd directory.
         FirstWriteDoesNothing(t);
     },
     21, Upto(kUbiProgress, "P:60"), {"failed to verify images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), Dump(3, "zImage", 1512),
          WriteBack(3, "zImage", kOddUpgradeDir), WriteBack(4, "rd.gz", kOddUpgradeDir), kUmount}),
     kOldVolume, {}, kOldMtd, Files{},
     [] {
         // The backups landed under the odd directory.
         EXPECT_EQ(files::RegularFiles(kOddUpgradeDir + "/qirab@ckup"), kOldBackup);
         // No shell expanded the directory name.
         EXPECT_NE(access("/x", F_OK), 0);
     }},
    {"UbiLinksPlantedAtTheMergeFileAndTheDumpDirectory", 1, 0, 0, 0,
     [](BootMediaTree &) {
         // A file that a write through the planted link would overwrite.
         files::Replace("/etc.defaults/precious", "keep me\n");
         // A link at the merge file's fixed path, aimed at the precious file.
         ASSERT_EQ(symlink("/etc.defaults/precious", "/tmp/checksum.qira.tmp"), 0);
         files::MkdirP("/var/elsewhere");
         // A link at the dump directory's path, aimed at a directory that is not root's own.
         ASSERT_EQ(symlink("/var/elsewhere", "/tmp/mtdImage"), 0);
     },
     21, Upto(kUbiProgress, "P:60"),
     {"[/tmp/mtdImage] is not a directory that only root can write", "Fail to verify MTD image",
      "failed to verify images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}),
     kOldVolume, {}, kOldMtd, std::nullopt,
     [] {
         // The link was not followed for writing.
         EXPECT_EQ(files::Read("/etc.defaults/precious"), "keep me\n");
         // No dump was written through the directory link.
         EXPECT_EQ(files::RegularFiles("/var/elsewhere"), Files{});
         struct stat st;
         // lstat looks at the link itself; a regular file there means the link was replaced rather
         // than followed.
         ASSERT_EQ(lstat("/tmp/checksum.qira.tmp", &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
     }},
    {"UbiDumpDirectoryOthersCanWrite", 1, 0, 0, 0,
     [](BootMediaTree &) {
         // A directory anyone may write to must be refused as the dump directory, even though it
         // is not a link.
         files::MkdirP("/tmp/mtdImage");
         ASSERT_EQ(chmod("/tmp/mtdImage", 0777), 0);
     },
     21, Upto(kUbiProgress, "P:60"),
     {"[/tmp/mtdImage] is not a directory that only root can write", "Fail to verify MTD image",
      "failed to verify images"},
     Cat({kMountUbi, Write(3, "zImage"), Write(4, "rd.gz"), WriteBack(3, "zImage"), WriteBack(4, "rd.gz"), kUmount}),
     kOldVolume, {}, kOldMtd, std::nullopt, [] { EXPECT_EQ(files::RegularFiles("/tmp/mtdImage"), Files{}); }},
    // Nothing is mounted or written through the link.
    {"UbiLinkAtTheMountPoint", 1, 0, 0, 0,
     [](BootMediaTree &) {
         files::MkdirP("/var/elsewhere");
         // The shell swaps the mount point for a link; the row expects no calls at all and an
         // empty volume.
         ASSERT_EQ(system("rm -rf /tmp/bootmnt && ln -s /var/elsewhere /tmp/bootmnt"), 0);
     },
     21, {"A:10", "P:0"}, {"[/tmp/bootmnt] is not a directory of root's own", "Fail to mount [ubi0:patch]"}, {},
     Files{}, {}, kOldMtd},
    // Another user could swap their directory for a link before the mount.
    {"UbiMountPointOfAnotherUser", 1, 0, 0, 0, [](BootMediaTree &) { ASSERT_EQ(chown("/tmp/bootmnt", 1000, 1000), 0); },
     21, {"A:10", "P:0"}, {"[/tmp/bootmnt] is not a directory of root's own", "Fail to mount [ubi0:patch]"}, {},
     kOldVolume, {}, kOldMtd},
};

// An empty subclass that gives the parameterized suite its own name.
class NandUbiBranch : public BranchTest {};

}  // namespace

// One test instance runs for each row of kUbiCases.
TEST_P(NandUbiBranch, EndsWithItsCodeProgressCallsVolumeAndPartitions)
{
    Check();
}

// Test names come from the rows' names, so they must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, NandUbiBranch, ::testing::ValuesIn(kUbiCases),
                         [](const ::testing::TestParamInfo<BranchCase> &info) { return std::string(info.param.name); });

// ---- the NAND operations --------------------------------------------------------

TEST(NandOperations, KnowOnlyTheirThreePartsAndRefuseMissingArguments)
{
    FlashTree tree;
    // ASSERT_NO_FATAL_FAILURE stops the test if entering the tree failed, before any call touches
    // the host.
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    struct Case {
        const char *part;
        const char *device;  // null: none
    };
    // Names must match exactly: a different spelling, a different case or an empty name gives no
    // device. Even then the call returns 0 and sets the device to null.
    for (const Case &c : std::vector<Case>{{"zImage", "/dev/mtd3"},
                                           {"rd.gz", "/dev/mtd4"},
                                           {"vender", "/dev/mtd5"},
                                           {"vendor", nullptr},
                                           {"ZIMAGE", nullptr},
                                           {"", nullptr}}) {
        SCOPED_TRACE(c.part);
        const char *device = "unset";
        EXPECT_EQ(UPDTGetMtdByName(c.part, &device), 0);
        // EXPECT_STREQ treats two null pointers as equal, so the null rows check that the device
        // was set to null.
        EXPECT_STREQ(device, c.device);
    }
    // Lookups log nothing, whether or not they find a partition.
    EXPECT_EQ(tree.Log(), Texts{});

    const char *device = "unset";
    EXPECT_EQ(UPDTGetMtdByName(nullptr, &device), -1);
    // A null name returns -1 before touching the output.
    EXPECT_STREQ(device, "unset");
    EXPECT_EQ(UPDTGetMtdByName("zImage", nullptr), -1);
    EXPECT_EQ(UPDTFlashErase(nullptr), -1);
    EXPECT_EQ(UPDTNandWrite(nullptr, "zImage"), -1);
    EXPECT_EQ(UPDTNandWrite("/dev/mtd3", nullptr), -1);
    // One line per bad call; the third line comes from UPDTFlashErase and is the singular one.
    EXPECT_EQ(tree.Log(),
              (Texts{"Bad parameters", "Bad parameters", "Bad parameter", "Bad parameters", "Bad parameters"}));
    // Bad arguments are refused before any tool runs.
    EXPECT_EQ(tree.Calls({"flash_erase", "nandwrite"}), Texts{});
}

TEST(NandOperations, CksumWordsFitTheirBuffersOrFail)
{
    FlashTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    // The name goes to cksum as one argument, whatever it holds.
    const std::string odd = "/tmp/a b$(touch x)";
    files::Replace(odd, "12345");
    // Both buffers start as "was", so an untouched buffer can be told apart from one that was
    // written.
    char crc[UPDT_CKSUM_WORD_SIZE] = "was", count[UPDT_CKSUM_WORD_SIZE] = "was";
    ASSERT_EQ(UPDTGetCksum(odd.c_str(), crc, count), 0);
    EXPECT_STRNE(crc, "was");
    // The count is the file's size in bytes: "12345" gives 5.
    EXPECT_STREQ(count, "5");
    // A shell would have run touch in the current directory.
    EXPECT_NE(access("x", F_OK), 0);
    EXPECT_EQ(tree.Calls({"cksum"}), Texts{"cksum [" + odd + "]"});

    struct Case {
        const char *what;
        Outcome outcome;
        int ret;
        const char *crc, *count;  // the buffers afterwards
    };
    // The rows expect 15-character words to fit UPDT_CKSUM_WORD_SIZE and 16-character ones to be
    // refused.
    const std::string w15(15, '7'), w16(16, '7');
    // A refused CRC leaves both buffers as they were. A refused count comes after the CRC was
    // stored. An exit status of 1 alone does not fail the call, but death by a signal does, even
    // after a full line.
    for (const Case &c : std::vector<Case>{
             {"words of 15 characters", Outcome::Exit(0, w15 + " " + w15 + " f\n"), 0, w15.c_str(), w15.c_str()},
             {"a CRC of 16 characters", Outcome::Exit(0, w16 + " 5 f\n"), -1, "was", "was"},
             {"a count of 16 characters", Outcome::Exit(0, "42 " + w16 + " f\n"), -1, "42", "was"},
             {"one word", Outcome::Exit(1, "42"), 0, "42", "was"},
             {"no word", Outcome::Exit(1), 0, "was", "was"},
             {"killed after its line", Outcome::Signal(SIGKILL, "42 5 f\n"), -1, "42", "5"},
         }) {
        SCOPED_TRACE(c.what);
        tree.Plan("cksum", {c.outcome});
        strcpy(crc, "was");
        strcpy(count, "was");
        // Discards what earlier rounds logged, so the comparison below covers this call only.
        tree.Log();
        EXPECT_EQ(UPDTGetCksum("/tmp/f", crc, count), c.ret);
        EXPECT_STREQ(crc, c.crc);
        EXPECT_STREQ(count, c.count);
        // Only the failure line ends with a newline.
        EXPECT_EQ(tree.Log(), c.ret == 0 ? Texts{} : Texts{"Fail to get checksum of /tmp/f\n"});
    }
}

TEST(NandOperations, PartitionVerificationFailsOnEveryDumpOrChecksumItCannotTake)
{
    FlashTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    // dd is recorded too, so its calls can be planned and logged with the other tools.
    tree.Record("/usr/bin/dd");
    files::MkdirP(kPatch);
    // The patch's files are named relative to the working directory, so this chdir lets "zImage"
    // resolve.
    ASSERT_EQ(chdir(kPatch.c_str()), 0);
    files::Replace("zImage", kNewKernel);
    // The partition is a plain file here, so the dump reads real bytes.
    files::Replace("/dev/mtd3", Mtd(kNewKernel));
    UPDTBootPatchInfoSetup();
    grgPatchInfo[0].fneedupdate = 1;  // zImage only
    // 1512 is the byte length the rows use for zImage: the dump reads that many bytes, and dd cuts
    // its copy to that length.
    const char kDump[] = "Fail to do command [/usr/qira/bin/nanddump -l 1512 -f /tmp/mtdImage/zImage.tmp /dev/mtd3]";
    const char kCut[] = "Fail to do command [dd if=/tmp/mtdImage/zImage.tmp of=/tmp/mtdImage/zImage bs=1 count=1512]";
    struct Case {
        const char *what;
        const char *tool;
        Outcome outcome;
        Texts log;
    };
    for (const Case &c : std::vector<Case>{
             {"everything works", "", Outcome::Run(), {}},
             {"nanddump fails", "nanddump", Outcome::Exit(1), {kDump}},
             {"nanddump killed", "nanddump", Outcome::SignalWithShell(SIGKILL), {kDump}},
             {"dd fails", "dd", Outcome::Exit(1), {kCut}},
             {"cksum prints no line",
              "cksum",
              Outcome::Exit(0),
              {"Fail to get checksum result from command [cksum /tmp/mtdImage/zImage]"}},
             {"cksum prints a line without a blank",
              "cksum",
              Outcome::Exit(0, "4242\n"),
              {"Fail to get checksum result from command [cksum /tmp/mtdImage/zImage]"}},
             {"cksum killed after its line",
              "cksum",
              Outcome::Signal(SIGKILL, "1 1512 x\n"),
              {"Fail to get checksum result from command [cksum /tmp/mtdImage/zImage]"}},
         }) {
        SCOPED_TRACE(c.what);
        // Each round starts without the dump directory, so no earlier round's files or rights
        // carry over.
        ASSERT_EQ(system("rm -rf /tmp/mtdImage"), 0);
        // Clears the plans of all three tools, so the previous round's failure does not carry into
        // this one.
        for (const char *tool : {"nanddump", "dd", "cksum"})
            tree.Plan(tool, {});
        // An empty tool name means no failure is planned this round.
        if (*c.tool)
            tree.Plan(c.tool, {c.outcome});
        tree.Log();
        // Every round that expects a log line expects -1.
        EXPECT_EQ(UPDTVerifyMtdImages(), c.log.empty() ? 0 : -1);
        EXPECT_EQ(tree.Log(), c.log);
    }
    // The copy of the dump cut to the file's length.
    tree.Plan("cksum", {});
    // With every plan empty the real tools run, and the cut copy must equal the kernel file byte
    // for byte.
    ASSERT_EQ(UPDTVerifyMtdImages(), 0);
    EXPECT_EQ(files::Read("/tmp/mtdImage/zImage"), kNewKernel);

    // A file the patch lacks cannot be compared.
    ASSERT_EQ(unlink("zImage"), 0);
    // Verification stats each file it compares, so the missing file fails it with -1.
    EXPECT_EQ(UPDTVerifyMtdImages(), -1);
    EXPECT_EQ(tree.Log(), Texts{"Fail to do stat to [zImage]"});
}

}  // namespace nand_test
