// The order of the flushes and the rename that put a boot file in place, of
// the backup's flush and of the staged archive's. This program is linked
// with -Wl,--wrap=fsync,--wrap=rename,--wrap=syncfs: while a test watches a
// directory, each call is noted with the paths of its descriptors and the
// files under that directory that the process holds open at that moment
// (an old file that was renamed over shows as "NAME (deleted)"), and the
// call a test plans to fail fails with EIO. Every other call passes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bootimg_tree.h"
#include "files.h"
#include "updt_bootimg.h"
#include "updt_replace.h"
#include "updt_run.h"
#include "updt_staging.h"

namespace replace_fsync_test {

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char *szFrom, const char *szTo);
extern "C" int __real_syncfs(int fd);

namespace {

using Texts = std::vector<std::string>;

std::string gWatch;  // the directory watched; "" none
Texts gCalls;        // each as "fsync PATH | OPEN, OPEN"
int gFailAt = -1;    // the call (counted from 0 while watching) that fails

std::string FdPath(int fd)
{
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    return n < 0 ? "?" : std::string(buf, size_t(n));
}

bool UnderWatch(const std::string &path)
{
    return path == gWatch || path.starts_with(gWatch + "/");
}

// The watched paths open in this process, sorted.
std::string OpenUnderWatch()
{
    Texts open;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string path = FdPath(atoi(e->d_name));
            if (UnderWatch(path))
                open.push_back(path);
        }
        closedir(d);
    }
    std::sort(open.begin(), open.end());
    std::string text;
    for (const std::string &p : open)
        text += (text.empty() ? "" : ", ") + p;
    return text;
}

// Notes a call; true when it is to fail.
bool Note(const std::string &what)
{
    if (gWatch.empty())
        return false;
    gCalls.push_back(what + " | " + OpenUnderWatch());
    if (int(gCalls.size()) - 1 != gFailAt)
        return false;
    errno = EIO;
    return true;
}

}  // namespace

extern "C" int __wrap_fsync(int fd)
{
    return Note("fsync " + FdPath(fd)) ? -1 : __real_fsync(fd);
}

extern "C" int __wrap_syncfs(int fd)
{
    return Note("syncfs " + FdPath(fd)) ? -1 : __real_syncfs(fd);
}

extern "C" int __wrap_rename(const char *szFrom, const char *szTo)
{
    return Note(std::string("rename ") + szFrom + " " + szTo) ? -1 : __real_rename(szFrom, szTo);
}

namespace {

// The calls that make the empty file under the temporary name of dir/NAME,
// before the copy fills it: the file flushed, then its directory's file
// system.
Texts Created(const std::string &dir, const std::string &name)
{
    const std::string temp = dir + "/." + name + ".new";
    return {
        "fsync " + temp + " | " + temp,
        "syncfs " + dir + " | " + dir + ", " + temp,
        "fsync " + dir + " | " + dir + ", " + temp,
    };
}

// The calls that put the filled temporary file of dir/NAME in the place of
// the old file, and what is open at each: the new file flushed, then the
// directory's file system; the old file held open and given a second name,
// flushed; the rename; the directory flushed again, the new file's
// descriptor once more and the file system; then the old file let go: its
// descriptor, its bytes (flushed), its second name (flushed).
Texts Committed(const std::string &dir, const std::string &name)
{
    const std::string temp = dir + "/." + name + ".new", target = dir + "/" + name;
    const std::string holder = dir + "/." + name + ".old";
    const std::string held = " | " + dir + ", " + target + ", " + target + " (deleted)";
    return {
        "fsync " + temp + " | " + temp,
        "syncfs " + dir + " | " + dir + ", " + temp,
        "fsync " + dir + " | " + dir + ", " + temp,
        "syncfs " + dir + " | " + dir + ", " + temp + ", " + target,
        "fsync " + dir + " | " + dir + ", " + temp + ", " + target,
        "rename " + temp + " " + target + " | " + dir + ", " + temp + ", " + target,
        "fsync " + dir + held,
        "fsync " + target + held,
        "syncfs " + dir + held,
        "fsync " + holder + " | " + dir + ", " + holder + ", " + target,
        "syncfs " + dir + " | " + dir + ", " + holder + ", " + target,
        "fsync " + dir + " | " + dir + ", " + holder + ", " + target,
        "syncfs " + dir + " | " + dir + ", " + target,
        "fsync " + dir + " | " + dir + ", " + target,
    };
}

// A whole replace of dir/NAME.
Texts Replaced(const std::string &dir, const std::string &name)
{
    Texts calls = Created(dir, name);
    const Texts commit = Committed(dir, name);
    calls.insert(calls.end(), commit.begin(), commit.end());
    return calls;
}

Texts Concat(const std::vector<Texts> &parts)
{
    Texts all;
    for (const Texts &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class ReplaceOrderTest : public ::testing::Test, protected BootImgTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BootImgTree::Enter());
        InitPatch();
    }

    // Watches `dir` from now on.
    static void Watch(const std::string &dir)
    {
        gWatch = dir;
        gCalls.clear();
    }

    // The calls noted, with the watch ended: nothing under it may stay open.
    static Texts Watched()
    {
        Texts calls = gCalls;
        EXPECT_EQ(OpenUnderWatch(), "");
        gWatch.clear();
        return calls;
    }
};

}  // namespace

TEST_F(ReplaceOrderTest, InstallAndRestoreFlushEachFileAroundItsRenameTheChecksumFileLast)
{
    const Texts expected = Concat({Replaced(kMnt, "zImage"), Replaced(kMnt, "rd.gz"), Replaced(kMnt, "grub_cksum.qira"),
                                   Replaced(kMnt, "checksum.qira")});
    ASSERT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);

    Watch(kMnt);
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Watched(), expected);

    Watch(kMnt);
    EXPECT_EQ(UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Watched(), expected);
    EXPECT_EQ(files::RegularFiles(kMnt), kOldSet);
}

TEST_F(ReplaceOrderTest, EachStepThatFailsLeavesOneWholeFileAtTheName)
{
    const std::string kNew = files::Read("zImage");
    const Texts all = Replaced(kMnt, "zImage");
    struct Case {
        int call;  // of Replaced(kMnt, "zImage")
        std::string line;
        std::string at_name;  // zImage afterwards
        int result;           // of the install
        std::string holder;   // what .zImage.old holds afterwards, "-" nothing
    };
    const std::string eio = "errno=5, Input/output error", old = "old kernel\n";
    // The calls of the commit come after the three that make the empty
    // file (a failure among those falls back to the copy in place). Up to
    // the rename the old file stays at the name; after it the new one does;
    // once the new one is in place and flushed, a failure to let go of the
    // old one is only logged and leaves its second name for the next run.
    const int kC = 3;
    const Case cases[] = {
        {kC + 0, "fail to sync [/tmp/bootmnt/.zImage.new], " + eio, old, -1, "-"},
        {kC + 1, "fail to sync the file system of [/tmp/bootmnt], " + eio, old, -1, "-"},
        {kC + 2, "fail to sync [/tmp/bootmnt], " + eio, old, -1, "-"},
        {kC + 3, "fail to sync the file system of [/tmp/bootmnt], " + eio, old, -1, "-"},
        {kC + 4, "fail to sync [/tmp/bootmnt], " + eio, old, -1, "-"},
        {kC + 5, "fail to rename [/tmp/bootmnt/.zImage.new] to [/tmp/bootmnt/zImage], " + eio, old, -1, "-"},
        {kC + 6, "fail to sync [/tmp/bootmnt], " + eio, kNew, -1, old},
        {kC + 7, "fail to sync [/tmp/bootmnt/zImage], " + eio, kNew, -1, old},
        {kC + 8, "fail to sync the file system of [/tmp/bootmnt], " + eio, kNew, -1, old},
        {kC + 9, "fail to sync [/tmp/bootmnt/.zImage.old], " + eio, kNew, 0, ""},
        {kC + 10, "fail to sync the file system of [/tmp/bootmnt], " + eio, kNew, 0, ""},
        {kC + 11, "fail to sync [/tmp/bootmnt], " + eio, kNew, 0, ""},
        {kC + 12, "fail to sync the file system of [/tmp/bootmnt], " + eio, kNew, 0, "-"},
        {kC + 13, "fail to sync [/tmp/bootmnt], " + eio, kNew, 0, "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        WriteFiles(kMnt, kOldSet);
        unlink((kMnt + "/.zImage.old").c_str());
        Forget();
        Watch(kMnt);
        gFailAt = c.call;
        EXPECT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), c.result);
        gFailAt = -1;
        const Texts calls = Watched();
        ASSERT_GE(calls.size(), size_t(c.call + 1));
        EXPECT_EQ(Texts(calls.begin(), calls.begin() + c.call + 1), Texts(all.begin(), all.begin() + c.call + 1));
        const Texts log = Log();
        if (c.result != 0) {
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(Texts(log.end() - 2, log.end()), (Texts{c.line, "fail to install patch."}));
        } else {
            EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end());
        }
        const Files found = files::RegularFiles(kMnt);
        EXPECT_EQ(found.at("zImage"), c.at_name);
        if (c.holder == "-")
            EXPECT_EQ(found.count(".zImage.old"), 0u);
        else
            EXPECT_EQ(found.at(".zImage.old"), c.holder);
        EXPECT_EQ(found.count(".zImage.new"), 0u);
    }
}

TEST_F(ReplaceOrderTest, AnEmptyFileThatCannotBeMadeDurableIsDroppedForTheCopyInPlace)
{
    // The first call of the first replace: the empty file's own flush.
    Watch(kMnt);
    gFailAt = 0;
    EXPECT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0);
    gFailAt = -1;
    Watched();
    const Texts log = Log();
    EXPECT_EQ(Texts(log.begin(), log.begin() + 4),
              (Texts{"checksum generated by [/bin/grep -i zImage checksum.qira >> /tmp/checksum.qira.tmp]",
                     "file [zImage] is being copied to [/tmp/bootmnt]",
                     "fail to sync [/tmp/bootmnt/.zImage.new], errno=5, Input/output error",
                     "no room for a second copy of [zImage] on [/tmp/bootmnt]: copied in place"}));
    EXPECT_EQ(files::Read(kMnt + "/zImage"), files::Read("zImage"));
    EXPECT_EQ(files::RegularFiles(kMnt).count(".zImage.new"), 0u);
}

TEST_F(ReplaceOrderTest, BackupIsFlushedAfterItsCopiesAndFailsWhenItCannotBe)
{
    Watch("/volume1");
    ASSERT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);
    EXPECT_EQ(Watched(), (Texts{"syncfs " + kBackup + " | " + kBackup, "fsync " + kBackup + " | " + kBackup}));
    EXPECT_EQ(files::RegularFiles(kBackup), kOldSet);

    Watch("/volume1");
    gFailAt = 0;
    EXPECT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), -1);
    gFailAt = -1;
    Watched();
    EXPECT_EQ(Log(), Texts{"fail to sync the file system of [/volume1/qirab@ckup], errno=5, Input/output error"});
}

TEST_F(ReplaceOrderTest, DecompressedArchiveIsFlushedBeforeItTakesItsName)
{
    const std::string dir = "/volume1", part = dir + "/QiraUpgrade.tar.part", tar = dir + "/QiraUpgrade.tar";
    files::Write("/var/payload", std::string(100000, 'p'));
    ASSERT_EQ(system("xz -c /var/payload > /volume1/upd@te/hda1.tgz"), 0);
    UPDT_PATCH_VERSION version{};
    version.extractSize = 100;
    Watch(dir);
    EXPECT_EQ(UPDTStageArchives(&version, 1).code, 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Watched(), (Texts{
                             "fsync " + part + " | " + part,
                             "syncfs " + dir + " | " + dir + ", " + part,
                             "fsync " + dir + " | " + dir + ", " + part,
                             "rename " + part + " " + tar + " | " + dir + ", " + part,
                             "fsync " + dir + " | " + dir + ", " + tar,
                             "fsync " + tar + " | " + dir + ", " + tar,
                             "syncfs " + dir + " | " + dir + ", " + tar,
                         }));
    EXPECT_EQ(files::Read(tar), files::Read("/var/payload"));
    EXPECT_EQ(Log(), Texts{"Decompress hda1.tgz to QiraUpgrade.tar"});

    // The flush of a directory's file system: syncfs, then fsync.
    Watch(dir);
    EXPECT_EQ(UPDTFlushFileSystem(dir.c_str()), 0);
    EXPECT_EQ(Watched(), (Texts{"syncfs " + dir + " | " + dir, "fsync " + dir + " | " + dir}));
    EXPECT_EQ(UPDTFlushFileSystem("/volume9"), -1);
    EXPECT_EQ(Log(), Texts{"fail to open [/volume9] to sync it, errno=2, No such file or directory"});
}

}  // namespace replace_fsync_test
