// The mount table: records of mounted file systems, mount-point listing and
// free space, over real mounts in the private tree and over written tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "files.h"
#include "private_tree.h"
#include "qlibc_err.h"
#include "qlibc_fs.h"
#include "qlibc_list.h"
#include "sandbox.h"

namespace fs_info_test {

namespace {

constexpr uint64_t kMiB = 1024ull * 1024;

// Creates the directory first, so a test can name any mount point. An ASSERT failure here only
// returns from this helper, so the calling test goes on after a failed mount.
void Mount(const std::string &source, const std::string &dir, const char *type, unsigned long flags = 0,
           const char *opts = nullptr)
{
    ASSERT_TRUE(sandbox::MkdirP(dir));
    ASSERT_EQ(mount(source.c_str(), dir.c_str(), type, flags, opts), 0) << dir << ": " << strerror(errno);
}

// Appends the items in order; a failed append is a nonfatal failure and the list is still
// returned. The caller owns the list and frees it with QLIBCListFree.
QLIBC_LIST *MakeList(const std::vector<std::string> &items)
{
    QLIBC_LIST *list = QLIBCListAlloc(1024);
    for (const std::string &item : items) {
        EXPECT_GE(QLIBCListAppend(&list, item.c_str()), 0);
    }
    return list;
}

// Copies entries 0 to count-1 into strings, so a whole list can be compared with one EXPECT_EQ.
std::vector<std::string> Items(QLIBC_LIST *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i)
        out.emplace_back(QLIBCListGet(list, i));
    return out;
}

// Every test runs inside the private tree entered in SetUp, so its mounts and any written
// /proc/mounts stay in that tree. A fatal failure in SetUp stops the test before its body runs.
class FSInfoTest : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Enter()); }

    // The leak checker reads /proc when the process ends.
    void TearDown() override
    {
        // Only a /proc that HideProc took away is mounted again, with the usual nosuid, nodev and
        // noexec flags.
        if (procHidden_) {
            EXPECT_EQ(mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), 0);
        }
    }

    // Takes the kernel's mount table away: /proc/mounts is then missing.
    void HideProc()
    {
        // MNT_DETACH lets the unmount succeed even while /proc is busy. procHidden_ is set only
        // after it succeeds, so TearDown never mounts over a /proc that is still there.
        ASSERT_EQ(umount2("/proc", MNT_DETACH), 0) << strerror(errno);
        procHidden_ = true;
    }

    // Replaces the kernel's mount table with `text` (the mount points it
    // names stay real directories, so statfs still sees their file systems).
    void WriteMountTable(const std::string &text)
    {
        // HideProc must come first: with proc still mounted, the write would go to the kernel's
        // own file instead of creating a plain file the library then reads.
        HideProc();
        files::Write("/proc/mounts", text);
    }

private:
    bool procHidden_ = false;
};

// ---- real mounts ----------------------------------------------------------

TEST_F(FSInfoTest, RecordOfTmpfsOfKnownSize)
{
    // size=8m and nr_inodes=100 fix the totals the record must show: 8 * kMiB bytes, all of them
    // free while the file system is empty, and 100 inodes.
    Mount("vol1dev", "/volume1", "tmpfs", 0, "size=8m,nr_inodes=100");
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szMountPath, "/volume1");
    EXPECT_STREQ(info->szDevice, "vol1dev");
    EXPECT_EQ(info->ullTotalSize, 8 * kMiB);
    EXPECT_EQ(info->ullAvailSize, 8 * kMiB);
    EXPECT_EQ(info->ullTotalInodes, 100u);
    EXPECT_EQ(info->iState, FS_STATE_RW);
    EXPECT_EQ(info->iFSType, FS_TYPE_EXT3);  // tmpfs
    // tmpfs already spends inodes on its own root, so only the change in free inodes is checked.
    const uint64_t freeInodes = info->ullFreeInodes;
    FSInfoFree(info);

    // Writing one MiB of data takes the free space from 8 MiB to exactly 7 MiB and uses one inode
    // for the new file.
    files::Write("/volume1/data", std::string(kMiB, 'x'));
    info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ullAvailSize, 7 * kMiB);
    EXPECT_EQ(info->ullFreeInodes, freeInodes - 1);
    FSInfoFree(info);
    // A path inside the mount gives the free space of the file system that holds it, the same as
    // the mount point itself.
    EXPECT_EQ(FSGetFSAvailSize("/volume1"), 7 * kMiB);
    EXPECT_EQ(FSGetFSAvailSize("/volume1/data"), 7 * kMiB);
}

TEST_F(FSInfoTest, SizesBeyondFourGigabytes)
{
    // tmpfs reserves nothing up front, so a large limit costs no memory.
    Mount("big", "/volume2", "tmpfs", 0, "size=20g");
    // 20 * 1024 * kMiB is 21474836480 bytes, which does not fit in 32 bits; kMiB is 64-bit, so the
    // product here is computed in 64 bits.
    EXPECT_EQ(FSGetFSAvailSize("/volume2"), 20 * 1024 * kMiB);
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume2", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ullTotalSize, 20 * 1024 * kMiB);
    EXPECT_EQ(info->ullAvailSize, 20 * 1024 * kMiB);
    FSInfoFree(info);
}

TEST_F(FSInfoTest, AvailSizeFailuresGiveZero)
{
    // Both a null path and a path that does not exist give 0, the same value a full file system
    // would give.
    EXPECT_EQ(FSGetFSAvailSize(nullptr), 0u);
    EXPECT_EQ(FSGetFSAvailSize("/no/such/dir"), 0u);
}

TEST_F(FSInfoTest, ReadOnlyMountHasReadOnlyState)
{
    Mount("rodev", "/volume3", "tmpfs", MS_RDONLY, "size=1m");
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume3", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->iState, FS_STATE_RO);
    FSInfoFree(info);
}

TEST_F(FSInfoTest, StackedMountGivesUpperRecord)
{
    Mount("lower", "/volume1", "tmpfs", 0, "size=4m");
    // The second mount stacks over the first, so the kernel table lists two entries for /volume1,
    // lower first.
    Mount("upper", "/volume1", "tmpfs", 0, "size=8m");
    FS_INFO *info = nullptr;
    // Both entries filled the slot; the upper one's record replaced (and
    // freed) the lower one's.
    ASSERT_EQ(FSInfoGet("/volume1", &info), 2);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szDevice, "upper");
    EXPECT_EQ(info->ullTotalSize, 8 * kMiB);
    FSInfoFree(info);
}

TEST_F(FSInfoTest, PathThatIsNoMountPoint)
{
    Mount("vol1dev", "/volume1", "tmpfs", 0, "size=1m");
    // The first path has a trailing slash, the second is a prefix of the mount point and the third
    // lies below it. None of them is a mount point, so each gives a count of 0 and a null record.
    for (const char *path : {"/volume1/", "/volume", "/volume1/sub"}) {
        FS_INFO sentinel{};
        // The output starts non-null, so the test can see that the function itself writes null
        // when nothing matches.
        FS_INFO *info = &sentinel;  // must be overwritten
        EXPECT_EQ(FSInfoGet(path, &info), 0) << path;
        EXPECT_EQ(info, nullptr) << path;
    }
}

TEST_F(FSInfoTest, UnrecognisedFileSystemGivesNoRecord)
{
    // ramfs is not a file system the library knows, so the mount point gives a count of 0 and no
    // record.
    Mount("ramdev", "/volume1", "ramfs");
    FS_INFO *info = nullptr;
    EXPECT_EQ(FSInfoGet("/volume1", &info), 0);
    EXPECT_EQ(info, nullptr);
}

TEST_F(FSInfoTest, BadParametersLeaveOutputAlone)
{
    FS_INFO sentinel{};
    FS_INFO *info = &sentinel;
    // On bad parameters FSInfoGet returns -1 and leaves *info as it was.
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    EXPECT_EQ(info, &sentinel);
    EXPECT_EQ(FSInfoGet("/", nullptr), -1);

    FS_INFO *slots[1] = {nullptr};
    FS_INFO **array = slots;
    // FSInfoGetAll works the other way: on a null list it sets the caller's array pointer to null.
    EXPECT_EQ(FSInfoGetAll(nullptr, &array), -1);
    EXPECT_EQ(array, nullptr);
    QLIBC_LIST *list = MakeList({"/"});
    EXPECT_EQ(FSInfoGetAll(list, nullptr), -1);
    QLIBCListFree(list);
    // Freeing a null record must not crash.
    FSInfoFree(nullptr);
}

TEST_F(FSInfoTest, EnumeratesRealMountsByStateAndPrefix)
{
    Mount("a", "/volume1", "tmpfs", 0, "size=1m");
    Mount("b", "/volume2", "tmpfs", MS_RDONLY, "size=1m");
    Mount("c", "/volumeUSB1", "tmpfs", 0, "size=1m");
    Mount("d", "/other", "tmpfs", 0, "size=1m");
    // The list already holds "kept", so the test can check that FSPathEnum appends after it and
    // does not replace it.
    QLIBC_LIST *list = MakeList({"kept"});
    FS_PATH_FILTER filter{"/volume", FS_PATH_FILTER_RW};
    // With the read-write filter, read-only /volume2 is dropped, /other fails the prefix, and
    // /volumeUSB1 passes because "/volume" is only a prefix.
    ASSERT_EQ(FSPathEnum(&filter, &list), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"kept", "/volume1", "/volumeUSB1"}));
    QLIBCListFree(list);
}

TEST_F(FSInfoTest, MissingMountTable)
{
    HideProc();
    QLIBC_LIST *list = MakeList({"/"});
    FS_INFO *sentinel[1] = {nullptr};
    FS_INFO **array = sentinel;
    // Without a mount table, FSInfoGetAll returns -1 and sets the array pointer to null.
    EXPECT_EQ(FSInfoGetAll(list, &array), -1);
    EXPECT_EQ(array, nullptr);
    // FSPathEnum fails the same way and leaves the list as it was, still holding its single item.
    EXPECT_EQ(FSPathEnum(nullptr, &list), -1);
    EXPECT_EQ(list->count, 1);
    QLIBCListFree(list);
}

// "<source>:<line> <text>" (or "<source>(<line>)<text>") at `priority`.
::testing::AssertionResult Logged(const SyslogCapture::Entry &e, int priority, const std::string &source,
                                  const std::string &text)
{
    // The line number sits between `source` and `text`. Worked example with source "fs_info_get:"
    // (12 characters) and text "fs_info_get:57 bad parameter": digits starts at 13 on '7' and
    // stops at 14 on the space. 14 is greater than 13, and the rest " bad parameter" must equal
    // `text`.
    const std::string &t = e.text;
    size_t digits = source.size() + 1;
    while (digits < t.size() && isdigit(static_cast<unsigned char>(t[digits])))
        ++digits;
    const bool ok = e.priority == priority && t.compare(0, source.size(), source) == 0 && digits > source.size() + 1 &&
                    t.substr(digits) == text;
    if (ok)
        return ::testing::AssertionSuccess();
    // On a mismatch the message shows the entry's priority and full text.
    return ::testing::AssertionFailure() << "<" << e.priority << "> " << t;
}

TEST_F(FSInfoTest, FailuresAreLoggedWithTheirPriorities)
{
    FS_INFO *info = nullptr;
    FS_INFO **array = nullptr;
    QLIBC_LIST *list = MakeList({"/"});

    // The order of calls fixes the order of the eight log entries checked below.
    FSInfoGetAll(nullptr, &array);
    FSInfoGet(nullptr, &info);
    FSGetFSAvailSize(nullptr);
    FSPathEnum(nullptr, nullptr);
    HideProc();
    // With the table hidden, this one FSInfoGet call logs two entries: the failed open, then a
    // null array reported under FSInfoGetAll.
    FSInfoGet("/", &info);
    FSPathEnum(nullptr, &list);
    // The table names a mount point that does not exist, so FSInfoGet fails at statfs and logs
    // that failure.
    files::Write("/proc/mounts", "/dev/sdd1 /mnt/missing ext3 rw 0 0\n");
    FSInfoGet("/mnt/missing", &info);

    std::vector<SyslogCapture::Entry> got = Entries();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_TRUE(Logged(got[0], LOG_ERR, "fs_info_get:", " null input found in FSInfoGetAll()"));
    EXPECT_TRUE(Logged(got[1], LOG_ERR, "fs_info_get:", " bad parameter"));
    EXPECT_TRUE(Logged(got[2], LOG_ERR, "fs_get_fs_avail_size(", ")bad parameter"));
    // FSPathEnum logs its failures at LOG_DEBUG; the other functions log at LOG_ERR.
    EXPECT_TRUE(Logged(got[3], LOG_DEBUG, "fs_path_enum:", " bad parameter"));
    EXPECT_TRUE(
        Logged(got[4], LOG_ERR, "fs_info_get:", " Failed to open /proc/mounts, errno=No such file or directory"));
    EXPECT_TRUE(Logged(got[5], LOG_ERR, "fs_info_get:", " FSInfoGetAll(): rgpFSInfo is NULL"));
    EXPECT_TRUE(
        Logged(got[6], LOG_DEBUG, "fs_path_enum:", " Failed to open /proc/mounts, errno=No such file or directory"));
    EXPECT_TRUE(Logged(got[7], LOG_ERR, "fs_info_get:", " Failed to statfs /mnt/missing"));
    QLIBCListFree(list);
}

// ---- written mount tables -------------------------------------------------

// Directories the written tables name: /mnt/t is a tmpfs, /mnt/r a ramfs
// (a file system the table does not know), /mnt/missing does not exist.
class MountTableTest : public FSInfoTest {
protected:
    // Gives the written tables real directories: subdirectories of a 2 MiB tmpfs and of a ramfs.
    // statfs on the paths those tables name then sees one of these two file systems.
    void SetUp() override
    {
        FSInfoTest::SetUp();
        // If entering the tree failed, nothing is mounted.
        if (HasFatalFailure())
            return;
        Mount("t", "/mnt/t", "tmpfs", 0, "size=2m");
        Mount("r", "/mnt/r", "ramfs");
        for (const char *dir : {"/mnt/t/a", "/mnt/t/b", "/mnt/t/c", "/mnt/t/d", "/mnt/r/g"})
            ASSERT_TRUE(sandbox::MkdirP(dir));
    }
};

// One entry per slot of the result array. type and state are compared only when device is set.
struct Expected {
    const char *device;  // null: the slot stays empty
    int type;
    int state;
};

// slots run parallel to paths. count is the value FSInfoGetAll must return, which can differ from
// the number of filled slots.
struct TableCase {
    const char *name;
    const char *table;
    std::vector<std::string> paths;
    int count;
    std::vector<Expected> slots;
};

// Lines follow the kernel layout: device, mount point, type, options and two numbers. /mnt/t/c is
// read-only only because of the "corrupt" option, even though its options begin with rw.
const char kTable[] = "rootfs / rootfs rw 0 0\n"
                      "/dev/sda1 /mnt/t/a ext4 rw,relatime 0 0\n"
                      "/dev/sdb1 /mnt/t/b ext3 ro,relatime 0 0\n"
                      "/dev/sdc1 /mnt/t/c ext3 rw,errors=remount-ro,corrupt 0 0\n"
                      "none /mnt/t/d aufs rw 0 0\n"
                      "srv:/vol /mnt/r/g fuse.glusterfs rw 0 0\n"
                      "r /mnt/r ramfs rw 0 0\n"
                      "/dev/sdd1 /mnt/missing ext3 rw 0 0\n";

// StackedMountsTheUpperWins returns 2 while filling one slot, because each matching entry is
// counted.
const TableCase kTableCases[] = {
    {"TypesAndStates",
     kTable,
     {"/mnt/t/a", "/mnt/t/b", "/mnt/t/c", "/mnt/r/g"},
     4,
     {{"/dev/sda1", FS_TYPE_EXT4, FS_STATE_RW},  // ext4 by name over tmpfs
      {"/dev/sdb1", FS_TYPE_EXT3, FS_STATE_RO},
      {"/dev/sdc1", FS_TYPE_EXT3, FS_STATE_RO},        // "corrupt" anywhere
      {"srv:/vol", FS_TYPE_GLUSTERFS, FS_STATE_RW}}},  // by name over ramfs
    {"ListAgainstTableOrder",
     kTable,
     {"/mnt/r/g", "/mnt/t/c", "/mnt/t/a"},
     3,
     {{"srv:/vol", FS_TYPE_GLUSTERFS, FS_STATE_RW},
      {"/dev/sdc1", FS_TYPE_EXT3, FS_STATE_RO},
      {"/dev/sda1", FS_TYPE_EXT4, FS_STATE_RW}}},
    {"NoRecordForAufsUnknownMissingOrUnmounted",
     kTable,
     {"/mnt/t/d", "/mnt/r", "/mnt/missing", "/mnt/t/a/", "/mnt"},
     0,
     {{nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}}},
    {"SamePathTwiceFillsOneSlot",
     kTable,
     // the second search starts after the first match, at item 1
     {"/mnt/t/b", "/mnt/t/a", "/mnt/t/b"},
     2,
     {{nullptr, 0, 0}, {"/dev/sda1", FS_TYPE_EXT4, FS_STATE_RW}, {"/dev/sdb1", FS_TYPE_EXT3, FS_STATE_RO}}},
    {"EmptyList", kTable, {}, 0, {}},
    {"StackedMountsTheUpperWins",
     "/dev/sda1 /mnt/t/a ext4 rw 0 0\n"
     "/dev/sdb1 /mnt/t/a ext3 ro 0 0\n",
     {"/mnt/t/a"},
     2,
     {{"/dev/sdb1", FS_TYPE_EXT3, FS_STATE_RO}}},
    {"StackedMountUnknownOnTopCountsNothing",
     // ext4 by name is recognised whatever statfs says; the upper entry over
     // the ramfs is not, and it empties the slot.
     "/dev/sda1 /mnt/r ext4 rw 0 0\n"
     "r /mnt/r ramfs rw 0 0\n",
     {"/mnt/r"},
     0,
     {{nullptr, 0, 0}}},
};

// gtest uses this to show a parameter in failure messages, so only the case name is printed
// instead of the raw bytes.
void PrintTo(const TableCase &c, std::ostream *os)
{
    *os << c.name;
}

class MountTableCase : public MountTableTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(MountTableCase, FillsSlotsAndCounts)
{
    const TableCase &c = GetParam();
    WriteMountTable(c.table);
    QLIBC_LIST *list = MakeList(c.paths);
    FS_INFO **array = nullptr;
    // The return value is the count of matching table entries that produced a record.
    ASSERT_EQ(FSInfoGetAll(list, &array), c.count);
    // The array is returned even when no slot is filled, as in EmptyList and the no-record case,
    // so it is always freed below.
    ASSERT_NE(array, nullptr);
    for (size_t i = 0; i < c.slots.size(); ++i) {
        const Expected &e = c.slots[i];
        if (e.device == nullptr) {
            EXPECT_EQ(array[i], nullptr) << "slot " << i;
            continue;
        }
        ASSERT_NE(array[i], nullptr) << "slot " << i;
        EXPECT_STREQ(array[i]->szMountPath, c.paths[i].c_str());
        EXPECT_STREQ(array[i]->szDevice, e.device) << "slot " << i;
        EXPECT_EQ(array[i]->iFSType, e.type) << "slot " << i;
        EXPECT_EQ(array[i]->iState, e.state) << "slot " << i;
        // Each record is freed with FSInfoFree and the array itself with free().
        FSInfoFree(array[i]);
    }
    free(array);
    QLIBCListFree(list);
}

// The generator makes each case's name the test name; gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Tables, MountTableCase, ::testing::ValuesIn(kTableCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MountTableTest, LongFieldsAreCutToTheRecord)
{
    // longDir is 7 + 100 + 1 + 100 + 1 + 100 = 309 characters and longDev is 5 + 300 = 305. The
    // record keeps the first 255 of each.
    const std::string part(100, 'd');
    const std::string longDir = "/mnt/t/" + part + "/" + part + "/" + part;
    const std::string longDev = "/dev/" + std::string(300, 'v');
    ASSERT_TRUE(sandbox::MkdirP(longDir));
    WriteMountTable(longDev + " " + longDir + " ext3 rw 0 0\n");
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet(longDir.c_str(), &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->szMountPath), longDir.substr(0, 255));
    EXPECT_EQ(std::string(info->szDevice), longDev.substr(0, 255));
    // The directory lies in the 2 MiB tmpfs under /mnt/t.
    EXPECT_EQ(info->ullTotalSize, 2 * kMiB);  // the file system of the whole path
    FSInfoFree(info);
}

// nullFilter passes a null filter pointer, which is different from a filter whose prefix is null.
struct EnumCase {
    const char *name;
    const char *prefix;
    int flags;
    bool nullFilter;
    std::vector<std::string> listed;
};

// /volume4 has "defaults", neither rw nor ro, so state flags 1, 2 and 3 all skip it while 0 keeps
// it. The aufs entry is never listed.
const char kEnumTable[] = "rootfs / rootfs rw 0 0\n"
                          "a /volume1 ext4 rw,relatime 0 0\n"
                          "b /volume2 ext4 ro,relatime 0 0\n"
                          "c /volumeUSB1 vfat rw 0 0\n"
                          "d /volume3 aufs rw 0 0\n"
                          "e /volume4 nfs defaults 0 0\n"
                          "f /home ext4 ro 0 0\n";

// Prefix matching is plain text: "/volume" takes /volumeUSB1, but "/volume1" does not.
const EnumCase kEnumCases[] = {
    {"NullFilter", nullptr, 0, true, {"/", "/volume1", "/volume2", "/volumeUSB1", "/volume4", "/home"}},
    {"PrefixAnyState", "/volume", 0, false, {"/volume1", "/volume2", "/volumeUSB1", "/volume4"}},
    {"PrefixReadWrite", "/volume", 1, false, {"/volume1", "/volumeUSB1"}},
    {"PrefixReadOnly", "/volume", 2, false, {"/volume2"}},
    {"PrefixBothStates", "/volume", 3, false, {"/volume1", "/volume2", "/volumeUSB1"}},
    {"NoPrefixReadOnly", nullptr, 2, false, {"/volume2", "/home"}},
    {"ExactPrefix", "/volume1", 0, false, {"/volume1"}},
    {"NothingMatches", "/nowhere", 0, false, {}},
};

void PrintTo(const EnumCase &c, std::ostream *os)
{
    *os << c.name;
}

class PathEnumCase : public FSInfoTest, public ::testing::WithParamInterface<EnumCase> {};

TEST_P(PathEnumCase, AppendsInTableOrder)
{
    const EnumCase &c = GetParam();
    WriteMountTable(kEnumTable);
    // The list starts with "first" so the test can show that entries are appended after it in
    // table order.
    QLIBC_LIST *list = MakeList({"first"});
    FS_PATH_FILTER filter{c.prefix, c.flags};
    ASSERT_EQ(FSPathEnum(c.nullFilter ? nullptr : &filter, &list), 0);
    std::vector<std::string> want{"first"};
    want.insert(want.end(), c.listed.begin(), c.listed.end());
    EXPECT_EQ(Items(list), want);
    QLIBCListFree(list);
}

INSTANTIATE_TEST_SUITE_P(Filters, PathEnumCase, ::testing::ValuesIn(kEnumCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FSInfoTest, PathEnumGrowsTheCallersList)
{
    std::string table;
    // Each path is "/volume<i>/" plus 40 characters, about 50 in all. Two hundred of them are far
    // more than the list MakeList starts with, so FSPathEnum must grow it through the pointer it
    // is given.
    for (int i = 0; i < 200; ++i)
        table += "v /volume" + std::to_string(i) + "/" + std::string(40, 'x') + " ext4 rw 0 0\n";
    WriteMountTable(table);
    QLIBC_LIST *list = MakeList({});
    ASSERT_EQ(FSPathEnum(nullptr, &list), 0);
    ASSERT_EQ(list->count, 200);
    // Reading back the last path checks that growing the list kept every entry.
    EXPECT_EQ(std::string(QLIBCListGet(list, 199)), "/volume199/" + std::string(40, 'x'));
    QLIBCListFree(list);
}

TEST_F(FSInfoTest, PathEnumBadListAndRecordsNothing)
{
    EXPECT_EQ(FSPathEnum(nullptr, nullptr), -1);
    QLIBC_LIST *list = nullptr;
    // A pointer to a null list fails the same way as a null pointer.
    EXPECT_EQ(FSPathEnum(nullptr, &list), -1);
    // The error record is cleared first, so the check below shows that a successful enumeration
    // records no error.
    QLIBCErrSet(0, nullptr, 0);
    list = MakeList({});
    ASSERT_EQ(FSPathEnum(nullptr, &list), 0);
    EXPECT_EQ(QLIBCErrGet(), 0);
    QLIBCListFree(list);
}

}  // namespace

}  // namespace fs_info_test
