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

// The calls that replace dir/NAME, and what is open at each: the new file
// flushed under its temporary name, the directory flushed; the rename with
// the old file held open; the directory flushed again and the new file's
// descriptor once more, the old file still held until then.
Texts Replaced(const std::string &dir, const std::string &name)
{
    const std::string temp = dir + "/." + name + ".new", target = dir + "/" + name;
    return {
        "fsync " + temp + " | " + temp,
        "fsync " + dir + " | " + dir + ", " + temp,
        "rename " + temp + " " + target + " | " + dir + ", " + temp + ", " + target,
        "fsync " + dir + " | " + dir + ", " + target + ", " + target + " (deleted)",
        "fsync " + target + " | " + dir + ", " + target + ", " + target + " (deleted)",
    };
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
    const Texts expected = Concat({Replaced(kMnt, "zImage"), Replaced(kMnt, "rd.gz"),
                                   Replaced(kMnt, "grub_cksum.qira"), Replaced(kMnt, "checksum.qira")});
    ASSERT_EQ(UPDTBackupBootImages(grgPatchInfo, gnPatchInfo), 0);

    Watch(kMnt);
    ASSERT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Watched(), expected);

    Watch(kMnt);
    EXPECT_EQ(UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Watched(), expected);
    EXPECT_EQ(files::RegularFiles(kMnt), kOldSet);
}

TEST_F(ReplaceOrderTest, EachStepThatFailsFailsTheInstallAndLeavesOneWholeFileAtTheName)
{
    const std::string kNew = files::Read("zImage");
    const Texts all = Replaced(kMnt, "zImage");
    struct Case {
        int call;  // of Replaced(kMnt, "zImage")
        std::string line;
        std::string at_name;  // zImage afterwards
    };
    const std::string eio = "errno=5, Input/output error";
    const Case cases[] = {
        {0, "fail to sync [/tmp/bootmnt/.zImage.new], " + eio, "old kernel\n"},
        {1, "fail to sync [/tmp/bootmnt], " + eio, "old kernel\n"},
        {2, "fail to rename [/tmp/bootmnt/.zImage.new] to [/tmp/bootmnt/zImage], " + eio, "old kernel\n"},
        {3, "fail to sync [/tmp/bootmnt], " + eio, kNew},
        {4, "fail to sync [/tmp/bootmnt/zImage], " + eio, kNew},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        WriteFiles(kMnt, kOldSet);
        Forget();
        Watch(kMnt);
        gFailAt = c.call;
        EXPECT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), -1);
        gFailAt = -1;
        const Texts calls = Watched();
        EXPECT_EQ(calls, Texts(all.begin(), all.begin() + c.call + 1));
        Texts log = Log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(Texts(log.end() - 2, log.end()), (Texts{c.line, "fail to install patch."}));
        Files expected = kOldSet;
        expected["zImage"] = c.at_name;
        EXPECT_EQ(files::RegularFiles(kMnt), expected);
    }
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
                             "fsync " + dir + " | " + dir + ", " + part,
                             "rename " + part + " " + tar + " | " + dir + ", " + part,
                             "fsync " + dir + " | " + dir + ", " + tar,
                             "fsync " + tar + " | " + dir + ", " + tar,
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
