// The operations over the boot-file table, in the private tree of
// bootimg_tree.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bootimg_tree.h"
#include "cksum_stand_in.h"
#include "files.h"
#include "updt_bootimg.h"
#include "updt_run.h"

namespace bootimg_test {

namespace {

using Texts = std::vector<std::string>;
using Files = BootImgTree::Files;

const std::string kMnt = BootImgTree::kMnt;
const std::string kPatch = BootImgTree::kPatch;
const std::string kBackup = BootImgTree::kBackup;
const Files kOldSet = BootImgTree::kOldSet;

// Each test starts in a freshly written tree whose working directory is the patch directory, so
// bare names such as "zImage" or "rd.gz" refer to the patch's files, while kMnt and kBackup paths
// are absolute.
class BootFilesTest : public ::testing::Test, protected BootImgTree {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(BootImgTree::Enter()); }
};

// Returns the room a file takes on disk, not its length: st_blocks counts 512-byte units, so a
// file spread over three 4096-byte blocks reports 24 and yields 12288.
uint32_t Room(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<uint32_t>(st.st_blocks * 512);
}

}  // namespace

// ---- patch info -----------------------------------------------------------------

TEST_F(BootFilesTest, PatchInfoTakesTheRoomOfThePatchsFileElseOfThePartitionsElseNone)
{
    // vender exists only on the partition, so its entry keeps fneedupdate 0 and takes the
    // partition copy's room.
    files::Write(kMnt + "/vender", std::string(5000, 'v'));
    files::Write(kMnt + "/updater", "old updater\n");  // the patch carries its own
    // updater exists in both places; the expected room is that of the patch's copy
    // (Room("updater") is relative to the patch directory), so the patch wins over the partition.
    files::Write(kPatch + "/updater", std::string(9000, 'u'));
    InitPatch();
    // A successful pass logs nothing, so any line here means an unexpected branch was taken.
    EXPECT_EQ(Log(), Texts{});
    struct Want {
        const char *part;
        int fneedupdate;
        uint32_t datalen;
    };
    // Entry looks parts up by name, so this list need not follow the table's order. hda1.tgz is in
    // neither place, so it expects both values to be zero.
    for (const Want &w : std::vector<Want>{
             {"zImage", 1, Room("zImage")},
             {"rd.gz", 1, Room("rd.gz")},
             {"vender", 0, Room(kMnt + "/vender")},
             {"grub_cksum.qira", 1, Room("grub_cksum.qira")},
             {"hda1.tgz", 0, 0},
             {"updater", 1, Room("updater")},
             {"VERSION", 1, Room("VERSION")},
             {"checksum.qira", 1, Room("checksum.qira")},
         }) {
        // Names the failing part in the failure output, since the loop runs the same two checks
        // for every row.
        SCOPED_TRACE(w.part);
        EXPECT_EQ(Entry(w.part).fneedupdate, w.fneedupdate);
        EXPECT_EQ(Entry(w.part).datalen, w.datalen);
    }
}

TEST_F(BootFilesTest, PatchInfoStopsAtAMissingRequiredFileOrAFailedStat)
{
    // The patch's rd.gz is removed so the required-file check fails partway through the table.
    ASSERT_EQ(unlink("rd.gz"), 0);
    EXPECT_EQ(QIRABootInitPatch(grgPatchInfo, gnPatchInfo), -1);
    EXPECT_EQ(Log(), Texts{"Lake of rd.gz for upgrade"});
    // The table is walked in order and left as it stands at the stop: zImage, ahead of rd.gz, is
    // already marked and VERSION, after it, is untouched.
    EXPECT_EQ(Entry("zImage").fneedupdate, 1);   // set before the stop
    EXPECT_EQ(Entry("VERSION").fneedupdate, 0);  // never reached

    // The partition's copy of a file the patch lacks cannot be looked at.
    files::Write("rd.gz", "new ramdisk\n");
    // Replacing the mount directory with an empty regular file makes every stat under it fail.
    // vender is absent from the patch, so its partition copy is the first one looked at.
    ASSERT_EQ(system("rm -rf /tmp/bootmnt && : > /tmp/bootmnt"), 0);
    EXPECT_EQ(QIRABootInitPatch(grgPatchInfo, gnPatchInfo), -1);
    EXPECT_EQ(Log(), Texts{"Failed to stat file /tmp/bootmnt/vender"});
}

// ---- backup ---------------------------------------------------------------------

TEST_F(BootFilesTest, BackupEmptiesTheDirectoryAndKeepsWhatThePartitionHolds)
{
    // Stale files in the backup directory must not survive. vender is not on the partition, so it
    // can only vanish if the directory is emptied first.
    WriteFiles(kBackup, {{"vender", "stale vender\n"}, {"zImage", "stale kernel\n"}});
    // VERSION is optional on the partition; when present it is backed up like the required files.
    files::Write(kMnt + "/VERSION", "old version\n");  // need not be there, but is
    InitPatch();
    EXPECT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);
    // The backup should mirror the partition exactly: the old set plus VERSION, with the stale
    // vender gone.
    Files expected = kOldSet;
    expected["VERSION"] = "old version\n";
    EXPECT_EQ(files::RegularFiles(kBackup), expected);
    // Files the partition does not hold (updater) get no command at all.
    EXPECT_EQ(Commands(),
              (Texts{"/bin/rm -rf /volume1/qirab@ckup", "/bin/mkdir -p /volume1/qirab@ckup",
                     "cp -f /tmp/bootmnt/zImage /volume1/qirab@ckup", "cp -f /tmp/bootmnt/rd.gz /volume1/qirab@ckup",
                     "cp -f /tmp/bootmnt/grub_cksum.qira /volume1/qirab@ckup",
                     "cp -f /tmp/bootmnt/VERSION /volume1/qirab@ckup",
                     "cp -f /tmp/bootmnt/checksum.qira /volume1/qirab@ckup"}));
    EXPECT_EQ(Log(), Texts{});
}

TEST_F(BootFilesTest, WholeBackupOfAnEarlierRunIsKeptOnlyOverAPartitionThatFailsItsChecksumFile)
{
    // The checksum file of `dir`, over the old set's boot files.
    auto describe = [](const std::string &dir) {
        // Builds one checksum line per boot file from its current bytes. A file changed after this
        // call no longer matches its line.
        std::string text;
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.qira"})
            text += cksum_stand_in::EntryLine(dir + "/" + name, name);
        files::Replace(dir + "/checksum.qira", text);
    };
    struct Case {
        const char *what;
        bool fTornPartition, fTornBackup, fBackupSums;
        bool fKept;
    };
    // Fields: the partition is damaged, the backup is damaged, the backup has its own checksum
    // file, and the backup is expected to be kept. Only the first row has everything needed to
    // keep it.
    const Case cases[] = {
        {"a torn partition, a whole backup", true, false, true, true},
        {"a whole partition", false, false, true, false},
        {"a torn partition, a torn backup", true, true, true, false},
        {"a backup without a checksum file", true, false, false, false},
    };
    InitPatch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without a backup directory, so no state carries over between rows.
        ASSERT_EQ(system("rm -rf /volume1/qirab@ckup"), 0);
        WriteFiles(kMnt, kOldSet);
        describe(kMnt);
        WriteFiles(kBackup, kOldSet);
        // vender is never on the partition, so its presence after the call shows that the earlier
        // backup was kept rather than recopied.
        files::Write(kBackup + "/vender", "old vender\n");
        if (c.fBackupSums)
            describe(kBackup);
        else
            unlink((kBackup + "/checksum.qira").c_str());
        // Shortening rd.gz after its checksum line was written makes the backup fail verification.
        if (c.fTornBackup)
            files::Write(kBackup + "/rd.gz", "old ramd");
        // Snapshot of the backup before the call, used to check that a kept backup stays byte for
        // byte the same.
        const Files backup = files::RegularFiles(kBackup);
        // The damage comes after describe(kMnt), so the partition fails its own checksum file.
        if (c.fTornPartition)
            files::Write(kMnt + "/zImage", "new kern");
        // Remembers the verifier's call count so the last check can show that no new runs
        // happened.
        const size_t cksums = cksum_stand_in::Calls().size();
        // Clears the log and command record from this round's setup.
        Forget();

        EXPECT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);
        if (c.fKept) {
            EXPECT_EQ(Log(), Texts{"keeping the backup in /volume1/qirab@ckup: the boot partition fails its checksum "
                                   "file"});
            EXPECT_EQ(files::RegularFiles(kBackup), backup);
            // A kept backup runs no rm, mkdir or cp at all.
            EXPECT_EQ(Commands(), Texts{});
        } else {
            EXPECT_EQ(Log(), Texts{});
            // Otherwise the backup is rebuilt as a copy of the partition, which drops vender.
            EXPECT_EQ(files::RegularFiles(kBackup), files::RegularFiles(kMnt));
        }
        // The verifier runs only over a backup with a checksum file.
        if (!c.fBackupSums) {
            EXPECT_EQ(cksum_stand_in::Calls().size(), cksums);
        }
    }
}

TEST_F(BootFilesTest, BackupFailsForAMissingRequiredFileAndForAnyFileThatCannotBeCopied)
{
    InitPatch();
    // rd.gz is removed from the partition after the table was built, so its required copy fails.
    ASSERT_EQ(unlink((kMnt + "/rd.gz").c_str()), 0);
    EXPECT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), -1);
    EXPECT_EQ(Log(), Texts{"fail to backup images. cp -f /tmp/bootmnt/rd.gz /volume1/qirab@ckup"});

    // Not required, on the partition, and no file cp can copy.
    files::Write(kMnt + "/rd.gz", "old ramdisk\n");
    // A directory named VERSION cannot be copied by cp without -r, so even an optional file fails
    // the backup once it is present.
    ASSERT_TRUE(sandbox::MkdirP(kMnt + "/VERSION"));
    EXPECT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), -1);
    EXPECT_EQ(Log(), Texts{"fail to backup images. cp -f /tmp/bootmnt/VERSION /volume1/qirab@ckup"});
}

TEST_F(BootFilesTest, BackupAndRestoreTakeAnUpgradeDirectoryWithShellSyntaxAsOneName)
{
    // The directory name holds quotes, a semicolon and a command substitution; if any command text
    // split it, /x or /y would appear.
    const std::string dir = "/v 1';touch /x;'$(touch /y)";
    // snprintf truncates to the buffer, so the name must stay shorter than gszUpgradeDir.
    snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", dir.c_str());
    ASSERT_TRUE(sandbox::MkdirP(dir));
    InitPatch();
    ASSERT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);
    EXPECT_EQ(files::RegularFiles(dir + "/qirab@ckup"), kOldSet);
    // Overwriting the partition's kernel gives restore something it must undo.
    WriteFiles(kMnt, {{"zImage", "new kernel\n"}});
    EXPECT_EQ(UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo), 0);
    EXPECT_EQ(files::RegularFiles(kMnt), kOldSet);
    // Neither embedded touch ran, so both backup and restore passed the directory as a single
    // argument.
    EXPECT_NE(access("/x", F_OK), 0);
    EXPECT_NE(access("/y", F_OK), 0);
}

// ---- install --------------------------------------------------------------------

TEST_F(BootFilesTest, InstallMergesTheLinesOfTheInstalledFilesInTableOrder)
{
    // The part name is matched in any case and as a regular expression;
    // lines of files that are removed (and the summary) are left out.
    files::Write("checksum.qira", "1 1 GRUB_CKSUM.QIRA 1 1\n"
                                  "2 2 rdXgz 2 2\n"
                                  "4 4 hda1.tgz 4 4\n"
                                  "3 3 zimage 3 3\n"
                                  "5 5 VERSION 5 5\n"
                                  "# Qiracksum 15 15 15\n");
    // hda1.tgz is in both places but, without eMMC boot, is expected to be removed from the
    // partition rather than installed.
    files::Write("hda1.tgz", "new archive\n");
    files::Write(kMnt + "/hda1.tgz", "old archive\n");
    InitPatch();
    // Prints the collected log on failure to show where the install stopped.
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0) << ::testing::PrintToString(Log());
    // The merged checksum file follows table order (zImage, rd.gz, grub_cksum.qira), not file
    // order. It drops lines for removed parts and the summary. "zimage" matches through grep -i
    // and "rdXgz" matches because '.' in "rd.gz" matches any character.
    EXPECT_EQ(files::RegularFiles(kMnt),
              (Files{{"zImage", files::Read("zImage")},
                     {"rd.gz", "new ramdisk\n"},
                     {"grub_cksum.qira", "new grub sums\n"},
                     {"checksum.qira", "3 3 zimage 3 3\n2 2 rdXgz 2 2\n1 1 GRUB_CKSUM.QIRA 1 1\n"}}));
    // Each installed part has its line appended and is then copied under a hidden ".name.new"
    // name. Removals follow, then the merged file goes in under its own temporary name, and sync
    // comes last.
    EXPECT_EQ(Commands(), (Texts{"/bin/grep -i zImage checksum.qira >> /tmp/checksum.qira.tmp",
                                 "/bin/cp -f zImage /tmp/bootmnt/.zImage.new",
                                 "/bin/grep -i rd.gz checksum.qira >> /tmp/checksum.qira.tmp",
                                 "/bin/cp -f rd.gz /tmp/bootmnt/.rd.gz.new",
                                 "/bin/grep -i grub_cksum.qira checksum.qira >> /tmp/checksum.qira.tmp",
                                 "/bin/cp -f grub_cksum.qira /tmp/bootmnt/.grub_cksum.qira.new",
                                 "/bin/rm -f /tmp/bootmnt/hda1.tgz", "/bin/rm -f /tmp/bootmnt/VERSION",
                                 "/bin/cp -f /tmp/checksum.qira.tmp /tmp/bootmnt/.checksum.qira.new", "/bin/sync"}));
}

TEST_F(BootFilesTest, InstallCopiesTheMainArchiveWithEmmcBootAndSkipsTheMergeWhenAsked)
{
    files::Write("checksum.qira", "1 1 zImage 1 1\n2 2 rd.gz 2 2\n3 3 grub_cksum.qira 3 3\n4 4 hda1.tgz 4 4\n");
    files::Write("hda1.tgz", "new archive\n");
    // With eMMC boot the main archive is installed instead of removed.
    gfEmmcBoot = 1;
    InitPatch();
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(files::Read(kMnt + "/hda1.tgz"), "new archive\n");
    // The patch's file already lists all four parts in table order with no summary line, so the
    // merge reproduces it exactly.
    EXPECT_EQ(files::Read(kMnt + "/checksum.qira"), files::Read("checksum.qira"));

    // Without the merge: no grep, the partition keeps its checksum file, and
    // no merge file is left in /tmp.
    files::Write(kMnt + "/checksum.qira", "old sums\n");
    // Discards the first install's commands so the comparison below sees only the second run.
    Commands();
    // A third argument of 1 skips the merge.
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 1), 0);
    EXPECT_EQ(files::Read(kMnt + "/checksum.qira"), "old sums\n");
    EXPECT_NE(access("/tmp/checksum.qira.tmp", F_OK), 0);
    EXPECT_EQ(
        Commands(),
        (Texts{"/bin/cp -f zImage /tmp/bootmnt/.zImage.new", "/bin/cp -f rd.gz /tmp/bootmnt/.rd.gz.new",
               "/bin/cp -f grub_cksum.qira /tmp/bootmnt/.grub_cksum.qira.new",
               "/bin/cp -f hda1.tgz /tmp/bootmnt/.hda1.tgz.new", "/bin/rm -f /tmp/bootmnt/VERSION", "/bin/sync"}));
}

// A link planted at the merge path must be replaced, not followed.
TEST_F(BootFilesTest, InstallNeverWritesThroughALinkPlantedAtTheMergeFile)
{
    files::Write("/etc.defaults/precious", "keep me\n");
    // /tmp/checksum.qira.tmp points at a file outside the tree that the install must leave alone.
    ASSERT_EQ(symlink("/etc.defaults/precious", "/tmp/checksum.qira.tmp"), 0);
    InitPatch();
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(files::Read("/etc.defaults/precious"), "keep me\n");
    // The partition still gets the merged lines, without the summary, so the merge itself went
    // through.
    EXPECT_EQ(files::Read(kMnt + "/checksum.qira"),
              "1 11 zImage 12 13\n2 21 rd.gz 22 23\n3 31 grub_cksum.qira 32 33\n");
    struct stat st;
    // lstat shows that the merge path is now a regular file, so the link was replaced rather than
    // written through.
    ASSERT_EQ(lstat("/tmp/checksum.qira.tmp", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(BootFilesTest, InstallStopsAtTheFirstFailure)
{
    struct Case {
        const char *what;
        std::function<void()> spoil;
        int result;
        Texts last_log;   // the install's last lines
        Files partition;  // what the partition holds afterwards
    };
    // zImage comes first in the table, so it is the only part installed when rd.gz fails.
    const Files kZImageOnly = {{"zImage", "new kernel " + std::string(3000, 'k') + "\n"},
                               {"rd.gz", "old ramdisk\n"},
                               {"grub_cksum.qira", "old grub sums\n"},
                               {"checksum.qira", "old sums\n"}};
    for (const Case &c : std::vector<Case>{
             {"no line for a part",
              [] { files::Write("checksum.qira", "1 11 zImage 12 13\n"); },
              -1,
              {"file [/tmp/bootmnt/zImage] process done.",
               "Fail to get checksum. [/bin/grep -i rd.gz checksum.qira >> /tmp/checksum.qira.tmp]"},
              kZImageOnly},
             // The new file is whole under its temporary name, which goes.
             {"a name the new file cannot take",
              [] {
                  unlink((kMnt + "/rd.gz").c_str());
                  ASSERT_TRUE(sandbox::MkdirP(kMnt + "/rd.gz/sub"));
              },
              -1,
              {"fail to rename [/tmp/bootmnt/.rd.gz.new] to [/tmp/bootmnt/rd.gz], errno=21, Is a directory",
               "fail to install patch."},
              {{"zImage", "new kernel " + std::string(3000, 'k') + "\n"},
               {"grub_cksum.qira", "old grub sums\n"},
               {"checksum.qira", "old sums\n"}}},
             // Nor can cp write the new file in place.
             {"a file that cannot be copied",
              [] {
                  unlink("rd.gz");
                  ASSERT_TRUE(sandbox::MkdirP("rd.gz/sub"));
              },
              -1,
              {"file [rd.gz] is being copied to [/tmp/bootmnt]",
               "no room for a second copy of [rd.gz] on [/tmp/bootmnt]: copied in place", "fail to install patch."},
              kZImageOnly},
             {"the patch's version",
              [] { unlink((kPatch + "/VERSION").c_str()); },
              7,
              {"Failed to get patch (/volume1/upd@te) info"},
              kOldSet},
             {"the installed system's version",
              [] { unlink("/etc.defaults/VERSION"); },
              6,
              {"fail to read major version in ///etc.defaults/VERSION", "Failed to get sys (/) info"},
              kOldSet},
         }) {
        SCOPED_TRACE(c.what);
        // The previous case may have left directories named rd.gz, which WriteTree's file writes
        // cannot replace.
        ASSERT_EQ(system("rm -rf /tmp/bootmnt/rd.gz rd.gz"), 0);
        // Rewrites the installed system, the patch and the partition, undoing the previous case's
        // spoiling.
        WriteTree();
        InitPatch();
        c.spoil();
        // Drops setup lines so the tail comparison sees only the install's output.
        Log();
        EXPECT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), c.result);
        Texts log = Log();
        ASSERT_GE(log.size(), c.last_log.size());
        // Only the last lines are compared, because earlier progress lines differ from case to
        // case.
        EXPECT_EQ(Texts(log.end() - long(c.last_log.size()), log.end()), c.last_log);
        // An empty expected set skips the partition check.
        if (!c.partition.empty()) {
            EXPECT_EQ(files::RegularFiles(kMnt), c.partition);
        }
    }
}

TEST_F(BootFilesTest, InstallCopiesInPlaceWhatThePartitionHasNoRoomToHoldTwice)
{
    // A partition of 64 pages: the old set and a kernel of 30, and a new
    // kernel of 30 that cannot sit beside it.
    ASSERT_EQ(mount("tmpfs", kMnt.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    Files old = kOldSet;
    // 30 << 12 is 122880 bytes, thirty 4096-byte pages, for both the old and the new kernel.
    old["zImage"] = std::string(30 << 12, 'o');
    WriteFiles(kMnt, old);
    files::Write("zImage", std::string(30 << 12, 'n'));
    InitPatch();
    // Clears the log and commands left by the mount and setup.
    Forget();
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0) << ::testing::PrintToString(Log());
    Texts log = Log();
    EXPECT_NE(
        std::find(log.begin(), log.end(), "no room for a second copy of [zImage] on [/tmp/bootmnt]: copied in place"),
        log.end())
        << ::testing::PrintToString(log);
    // Even through the in-place path, the partition ends with the full new set and the merged
    // checksum file.
    EXPECT_EQ(files::RegularFiles(kMnt),
              (Files{{"zImage", files::Read("zImage")},
                     {"rd.gz", "new ramdisk\n"},
                     {"grub_cksum.qira", "new grub sums\n"},
                     {"checksum.qira", "1 11 zImage 12 13\n2 21 rd.gz 22 23\n3 31 grub_cksum.qira 32 33\n"}}));
    // Only the kernel was copied in place, with the command of old.
    Texts copies;
    // Keeps only the cp commands; greps, removals and sync are not compared here.
    for (const std::string &cmd : Commands())
        if (cmd.starts_with("/bin/cp "))
            copies.push_back(cmd);
    // Only zImage goes straight to the directory; every other file still passes through its ".new"
    // name.
    EXPECT_EQ(copies, (Texts{"/bin/cp -f zImage /tmp/bootmnt", "/bin/cp -f rd.gz /tmp/bootmnt/.rd.gz.new",
                             "/bin/cp -f grub_cksum.qira /tmp/bootmnt/.grub_cksum.qira.new",
                             "/bin/cp -f /tmp/checksum.qira.tmp /tmp/bootmnt/.checksum.qira.new"}));
}

// ---- restore --------------------------------------------------------------------

TEST_F(BootFilesTest, RestoreCopiesBackRemovesWhatHadNoBackupAndTriesEveryEntry)
{
    // vender is new in the patch, so it is installed although the partition had none, and the
    // backup therefore has none.
    files::Write(kPatch + "/vender", "new vender\n");
    InitPatch();
    ASSERT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);
    // An install went wrong: new files, a new vender (none before), VERSION
    // already gone; and a backup that cp cannot copy back.
    WriteFiles(kMnt, {{"zImage", "new kernel\n"}, {"rd.gz", "new ramdisk\n"}, {"vender", "new vender\n"}});
    // Turning the backup's grub_cksum.qira into a directory makes both of its copies back fail.
    ASSERT_EQ(unlink((kBackup + "/grub_cksum.qira").c_str()), 0);
    ASSERT_TRUE(sandbox::MkdirP(kBackup + "/grub_cksum.qira/sub"));
    // Discards the backup's log lines and commands.
    Log();
    Commands();
    // The call returns -1, yet the log shows every entry attempted in table order. Parts with no
    // backup are removed, parts that were not updated are skipped, and result[256] is the shell's
    // status for exit code 1.
    EXPECT_EQ(UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo), -1);
    Texts log = Log();
    EXPECT_EQ(
        log,
        (Texts{"Restoring [zImage]", "Copying file [/volume1/qirab@ckup/zImage] as [/tmp/bootmnt/zImage], result[0]",
               "Restoring [rd.gz]", "Copying file [/volume1/qirab@ckup/rd.gz] as [/tmp/bootmnt/rd.gz], result[0]",
               "Restoring [vender]", "Removing file [/tmp/bootmnt/vender], result[0]", "Restoring [grub_cksum.qira]",
               "no room for a second copy of [grub_cksum.qira] on [/tmp/bootmnt]: copied in place",
               "Copying file [/volume1/qirab@ckup/grub_cksum.qira] as [/tmp/bootmnt/grub_cksum.qira], "
               "result[256]",
               "Restore [grub_cksum.qira] fail, remove it from qiraboot", "Skip restoring [hda1.tgz]",
               "Skip restoring [updater]", "Restoring [VERSION]", "Removing file [/tmp/bootmnt/VERSION], result[0]",
               "Restoring [checksum.qira]",
               "Copying file [/volume1/qirab@ckup/checksum.qira] as [/tmp/bootmnt/checksum.qira], "
               "result[0]"}));
    // The failed copies left the partition's grub_cksum.qira as it was, and
    // no temporary name.
    EXPECT_EQ(files::RegularFiles(kMnt), kOldSet);
    // The failed copies leave no ".name.new" file behind, and vender and VERSION are gone.
    EXPECT_EQ(files::List(kMnt), (Texts{"checksum.qira", "grub_cksum.qira", "rd.gz", "zImage"}));
    // grub_cksum.qira is tried twice: first under its temporary name, then in place after the
    // no-room fallback.
    EXPECT_EQ(Commands(), (Texts{"/bin/cp -f /volume1/qirab@ckup/zImage /tmp/bootmnt/.zImage.new",
                                 "/bin/cp -f /volume1/qirab@ckup/rd.gz /tmp/bootmnt/.rd.gz.new",
                                 "/bin/cp -f /volume1/qirab@ckup/grub_cksum.qira /tmp/bootmnt/.grub_cksum.qira.new",
                                 "/bin/cp -f /volume1/qirab@ckup/grub_cksum.qira /tmp/bootmnt/grub_cksum.qira",
                                 "/bin/cp -f /volume1/qirab@ckup/checksum.qira /tmp/bootmnt/.checksum.qira.new"}));

    // A file that cannot be removed fails its entry.
    ASSERT_TRUE(sandbox::MkdirP(kMnt + "/vender/sub"));
    // Restores a copyable grub_cksum.qira to the backup so that vender is the only failing entry.
    ASSERT_EQ(system("rm -rf /volume1/qirab@ckup/grub_cksum.qira && cp /tmp/bootmnt/grub_cksum.qira "
                     "/volume1/qirab@ckup/"),
              0);
    EXPECT_EQ(UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo), -1);
    log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Removing file [/tmp/bootmnt/vender], result[-1]"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Restore [vender] fail, remove it from qiraboot"), log.end());
}

}  // namespace bootimg_test
