// The replacement of a file through a temporary name, in the private tree:
// the names it uses, the leftovers an earlier cut can leave there (on the
// tree's tmpfs and on an ext2 image behind a loop device, where two names can
// hold one block under two inodes), the room it needs, and the way back to
// the step's own copy in place. The copy here is the test's own, which
// writes the new bytes where it is told and notes what it was handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "loop_device.h"
#include "private_tree.h"
#include "qlibc_scoped.h"
#include "updt_replace.h"

namespace replace_test {

namespace {

using Texts = std::vector<std::string>;

const std::string kDir = "/var/boot";
const std::string kTarget = kDir + "/zImage";
const std::string kSource = "/var/patch/zImage";
const std::string kOld = "old kernel " + std::string(2000, 'o') + "\n";
const std::string kNew = "new kernel " + std::string(3000, 'n') + "\n";

// The copy of a step: writes the source's bytes to the temporary name it is
// handed, or over the target in place (its inode kept, as cp -f does). Each
// call takes the next planned result; a failing call leaves half the bytes.
struct Copy {
    std::string target = kTarget;
    std::deque<int> plan;
    Texts handed;  // each call's destination, "in place" for none

    int operator()(const char *szTo)
    {
        handed.push_back(szTo != nullptr ? szTo : "in place");
        int result = 0;
        if (!plan.empty()) {
            result = plan.front();
            plan.pop_front();
        }
        std::string data = files::Read(kSource);
        files::Write(szTo != nullptr ? szTo : target, result == 0 ? data : data.substr(0, data.size() / 2));
        return result;
    }
};

std::string NoRoom(const std::string &dir = kDir)
{
    return "no room for a second copy of [zImage] on [" + dir + "]: copied in place";
}

std::string Keeping(const std::string &leftover, const std::string &target = kTarget)
{
    return "keeping [" + leftover + "]: it may share its storage with [" + target + "]";
}

class ReplaceTest : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter());
        files::Replace(kTarget, kOld);
        files::Replace(kSource, kNew);
    }
};

}  // namespace

TEST(ReplaceTempName, DotNameNewThenTwoAlternatesAndNeverACutName)
{
    struct Case {
        const char *target;
        int alternate;
        size_t size;
        const char *name;  // "" refused
    };
    const Case cases[] = {
        {"/tmp/bootmnt/zImage", 0, 64, "/tmp/bootmnt/.zImage.new"},
        {"/tmp/bootmnt/zImage", 1, 64, "/tmp/bootmnt/.zImage.new1"},
        {"/tmp/bootmnt/EFI/boot/QiraBootLoader.efi", 2, 64, "/tmp/bootmnt/EFI/boot/.QiraBootLoader.efi.new2"},
        {"/tmp/bootmnt/zImage", 3, 64, ""},
        {"/zImage", 0, 64, "/.zImage.new"},
        {"zImage", 0, 64, ".zImage.new"},
        {"/tmp/bootmnt/zImage", 0, sizeof("/tmp/bootmnt/.zImage.new"), "/tmp/bootmnt/.zImage.new"},
        {"/tmp/bootmnt/zImage", 0, sizeof("/tmp/bootmnt/.zImage.new") - 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.alternate) + " " + std::to_string(c.size));
        char buf[64] = "junk";
        EXPECT_EQ(UPDTReplaceTempName(buf, c.size, c.target, c.alternate), c.name[0] != '\0');
        EXPECT_STREQ(buf, c.name);
    }
}

TEST_F(ReplaceTest, NewFileTakesTheNameAndTheOldOneIsNeverWrittenInto)
{
    struct stat stOld;
    ASSERT_EQ(stat(kTarget.c_str(), &stOld), 0);
    Copy copy;
    std::string atName;  // what the name held while the new bytes were written
    auto copyAndLook = [&](const char *szTo) {
        const int result = copy(szTo);
        atName = files::Read(kTarget);
        return result;
    };
    EXPECT_EQ(UPDTReplaceFileWith(kTarget.c_str(), kSource.c_str(), copyAndLook), 0);
    EXPECT_EQ(copy.handed, Texts{kDir + "/.zImage.new"});
    EXPECT_EQ(atName, kOld);
    // Another file took the name: a cut could never have found the old one
    // half rewritten. Nothing else is left beside it.
    struct stat stNew;
    ASSERT_EQ(stat(kTarget.c_str(), &stNew), 0);
    EXPECT_NE(stNew.st_ino, stOld.st_ino);
    EXPECT_EQ(files::RegularFiles(kDir), (std::map<std::string, std::string>{{"zImage", kNew}}));
    EXPECT_EQ(Log(), Texts{});
}

TEST_F(ReplaceTest, CopyThatFailsOnTheTemporaryNameFallsBackToTheStepsCopyInPlace)
{
    struct Case {
        const char *what;
        std::deque<int> plan;
        int result;
        std::string after;
    };
    const Case cases[] = {
        {"the copy in place succeeds", {1, 0}, 0, kNew},
        {"the copy in place fails too, and decides", {1, 256}, 256, kNew.substr(0, kNew.size() / 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        files::Replace(kTarget, kOld);
        Copy copy;
        copy.plan = c.plan;
        EXPECT_EQ(UPDTReplaceFileWith(kTarget.c_str(), kSource.c_str(), copy), c.result);
        EXPECT_EQ(copy.handed, (Texts{kDir + "/.zImage.new", "in place"}));
        EXPECT_EQ(Log(), Texts{NoRoom()});
        // The partial copy under the temporary name is gone.
        EXPECT_EQ(files::List(kDir), Texts{"zImage"});
        EXPECT_EQ(files::Read(kTarget), c.after);
    }
}

TEST_F(ReplaceTest, MissingSourceRunsTheStepsCopyAloneWithoutTheLine)
{
    ASSERT_EQ(unlink(kSource.c_str()), 0);
    int calls = 0;
    EXPECT_EQ(UPDTReplaceFileWith(kTarget.c_str(), kSource.c_str(),
                                  [&](const char *szTo) {
                                      calls++;
                                      EXPECT_EQ(szTo, nullptr);
                                      return 256;
                                  }),
              256);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Log(), Texts{});
    EXPECT_EQ(files::RegularFiles(kDir), (std::map<std::string, std::string>{{"zImage", kOld}}));
}

TEST_F(ReplaceTest, RoomIsTheSizeInWholeBlocksAndTwoBlocksOfMetadata)
{
    const std::string small = "/var/small";
    files::MkdirP(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    struct statfs fs;
    ASSERT_EQ(statfs(small.c_str(), &fs), 0);
    const int64_t block = fs.f_bsize, free = int64_t(fs.f_bavail) * block;
    ASSERT_GT(free, 4 * block);
    EXPECT_TRUE(UPDTReplaceHasRoom(small.c_str(), 0));
    EXPECT_TRUE(UPDTReplaceHasRoom(small.c_str(), free - 2 * block));
    EXPECT_FALSE(UPDTReplaceHasRoom(small.c_str(), free - 2 * block + 1));
    EXPECT_FALSE(UPDTReplaceHasRoom(small.c_str(), free));
    // No answer from statfs: the copy is tried, and falls back when it fails.
    EXPECT_TRUE(UPDTReplaceHasRoom("/var/none", INT64_C(1) << 40));

    // Old and new files that do not fit twice: the copy runs in place.
    const std::string target = small + "/zImage";
    files::Replace(target, std::string(size_t(free / 2), 'o'));
    files::Replace(kSource, std::string(size_t(free / 2), 'n'));
    Copy copy;
    copy.target = target;
    EXPECT_EQ(UPDTReplaceFileWith(target.c_str(), kSource.c_str(), copy), 0);
    EXPECT_EQ(copy.handed, Texts{"in place"});
    EXPECT_EQ(Log(), Texts{NoRoom(small)});
    EXPECT_EQ(files::Read(target), files::Read(kSource));
}

// ---- leftovers ----------------------------------------------------------------

// On a partition with room for one second copy, a partial copy or an old
// file that a cut left beside the target takes that room: it goes first,
// and the new file still arrives through its temporary name.
TEST_F(ReplaceTest, LeftoverOfACutGivesItsRoomBackBeforeTheRoomIsMeasured)
{
    const std::string small = "/var/small", target = small + "/zImage";
    files::MkdirP(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    struct statfs fs;
    ASSERT_EQ(statfs(small.c_str(), &fs), 0);
    const size_t tenth = size_t(fs.f_bavail) * fs.f_bsize / 10;
    for (const char *leftover : {".zImage.new", ".zImage.old"}) {
        SCOPED_TRACE(leftover);
        ASSERT_EQ(system("rm -rf /var/small/* /var/small/.z*"), 0);
        files::Replace(target, std::string(3 * tenth, 'o'));
        files::Replace(small + "/" + leftover, std::string(4 * tenth, 'p'));
        files::Replace(kSource, std::string(4 * tenth, 'n'));
        ASSERT_FALSE(UPDTReplaceHasRoom(small.c_str(), 4 * tenth));
        Copy copy;
        copy.target = target;
        EXPECT_EQ(UPDTReplaceFileWith(target.c_str(), kSource.c_str(), copy), 0);
        EXPECT_EQ(copy.handed, Texts{small + "/.zImage.new"});
        EXPECT_EQ(Log(), Texts{});
        EXPECT_EQ(files::RegularFiles(small), (std::map<std::string, std::string>{{"zImage", files::Read(kSource)}}));
    }
}

TEST_F(ReplaceTest, LeftoverThatMayShareTheFilesStorageIsKeptAndTheNextNameTaken)
{
    const std::string leftover = kDir + "/.zImage.new";
    struct Case {
        const char *what;
        std::function<void()> plant;
        Texts handed;
        Texts log;
        bool kept;
    };
    const Case cases[] = {
        {"a second name of the file",
         [&] { ASSERT_EQ(link(kTarget.c_str(), leftover.c_str()), 0); },
         {kDir + "/.zImage.new1"},
         {Keeping(leftover)},
         true},
        // tmpfs cannot tell the blocks: equal bytes may be one file.
        {"a file with the same bytes",
         [&] { files::Replace(leftover, kOld); },
         {kDir + "/.zImage.new1"},
         {Keeping(leftover)},
         true},
        {"a file with other bytes", [&] { files::Replace(leftover, kNew.substr(0, 100)); }, {leftover}, {}, false},
        {"a symbolic link to the file",
         [&] { ASSERT_EQ(symlink(kTarget.c_str(), leftover.c_str()), 0); },
         {leftover},
         {},
         false},
        {"a directory",
         [&] { files::MkdirP(leftover + "/sub"); },
         {kDir + "/.zImage.new1"},
         {"fail to remove [" + leftover + "], errno=21, Is a directory"},
         true},
        {"every name a second name of the file",
         [&] {
             for (const char *suffix : {"", "1", "2"})
                 ASSERT_EQ(link(kTarget.c_str(), (leftover + suffix).c_str()), 0);
         },
         {"in place"},
         {Keeping(leftover), Keeping(leftover + "1"), Keeping(leftover + "2"), NoRoom()},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /var/boot && mkdir /var/boot"), 0);
        files::Replace(kTarget, kOld);
        c.plant();
        Copy copy;
        EXPECT_EQ(UPDTReplaceFileWith(kTarget.c_str(), kSource.c_str(), copy), 0);
        EXPECT_EQ(copy.handed, c.handed);
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(files::Read(kTarget), kNew);
        struct stat st;
        EXPECT_EQ(lstat(leftover.c_str(), &st) == 0, c.kept);
        // A leftover is never written into.
        if (c.kept && S_ISREG(st.st_mode) && copy.handed != Texts{"in place"}) {
            EXPECT_EQ(files::Read(leftover), kOld);
        }
    }
}

TEST_F(ReplaceTest, LeftoverWithoutTheFileIsRemoved)
{
    ASSERT_EQ(unlink(kTarget.c_str()), 0);
    files::Replace(kDir + "/.zImage.new", kNew);
    EXPECT_EQ(UPDTReplaceClearLeftover((kDir + "/.zImage.new").c_str(), kTarget.c_str()), 0);
    EXPECT_EQ(files::List(kDir), Texts{});
    EXPECT_EQ(Log(), Texts{});
}

// On ext2 the first block decides: a leftover that holds the file's block
// under an inode of its own (what vfat leaves after a cut, made here with
// debugfs) is kept although its bytes differ, and a copy with the same bytes
// in blocks of its own goes.
TEST_F(ReplaceTest, OnExt2TheFirstBlockDecidesNotTheBytes)
{
    const std::string seed = "/var/img/seed", image = "/var/img/boot.img", mnt = "/var/ext2";
    files::Replace(seed + "/zImage", std::string(8192, 'A'));
    files::Replace(seed + "/.zImage.new", std::string(8192, 'B'));
    files::Replace(seed + "/.rd.gz.new", std::string(8192, 'A'));
    files::Replace(seed + "/rd.gz", std::string(8192, 'A'));
    {
        qlibc::UniqueFd fd(open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.Valid() && ftruncate(fd.Get(), 2 << 20) == 0);
    }
    ASSERT_EQ(system(("/sbin/mke2fs -q -F -t ext2 -b 1024 -d " + seed + " " + image + " >/dev/null 2>&1").c_str()), 0);
    // .zImage.new's first block becomes zImage's.
    std::string cmd = "b=$(/sbin/debugfs -R 'bmap /zImage 0' " + image +
                      " 2>/dev/null) && /sbin/debugfs -w -R \"sif /.zImage.new block[0] $b\" " + image +
                      " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    LoopDevice loop;
    std::string err;
    ASSERT_TRUE(loop.Attach(image, "/dev/boot", &err)) << err;
    files::MkdirP(mnt);
    ASSERT_EQ(mount("/dev/boot", mnt.c_str(), "ext2", 0, nullptr), 0) << strerror(errno);

    struct stat a, b;
    ASSERT_EQ(stat((mnt + "/zImage").c_str(), &a), 0);
    ASSERT_EQ(stat((mnt + "/.zImage.new").c_str(), &b), 0);
    ASSERT_NE(a.st_ino, b.st_ino);
    ASSERT_EQ(files::Read(mnt + "/.zImage.new").substr(0, 1024), std::string(1024, 'A'));

    EXPECT_TRUE(UPDTReplaceSharesStorage((mnt + "/.zImage.new").c_str(), (mnt + "/zImage").c_str()));
    EXPECT_FALSE(UPDTReplaceSharesStorage((mnt + "/.rd.gz.new").c_str(), (mnt + "/rd.gz").c_str()));
    EXPECT_EQ(UPDTReplaceClearLeftover((mnt + "/.zImage.new").c_str(), (mnt + "/zImage").c_str()), 1);
    EXPECT_EQ(UPDTReplaceClearLeftover((mnt + "/.rd.gz.new").c_str(), (mnt + "/rd.gz").c_str()), 0);
    EXPECT_EQ(Log(), Texts{Keeping(mnt + "/.zImage.new", mnt + "/zImage")});
    Texts expected = {".zImage.new", "lost+found", "rd.gz", "zImage"};
    EXPECT_EQ(files::List(mnt), expected);
    EXPECT_EQ(files::Read(mnt + "/zImage"), std::string(8192, 'A'));
    ASSERT_EQ(umount(mnt.c_str()), 0);
}

}  // namespace replace_test
