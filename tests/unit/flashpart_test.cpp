// The flash-partition family in the private tree: the partitions are regular
// files standing for their MTD devices, the patch is the working directory
// /var/patch, and the real cp, dd and rm run. Requests that only an MTD or
// mSys driver answers run here to their failure only.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "flashpart_tree.h"
#include "updt_bootimg.h"
#include "updt_flashpart.h"
#include "updt_run.h"

namespace flashpart_test {

namespace {

using recorder::Outcome;
using Texts = FlashTree::Texts;
using Files = std::map<std::string, std::string>;

}  // namespace

// ---- names ------------------------------------------------------------------------

TEST_F(FlashPartTest, NameLookupsIgnoreCaseAndStopAtTheEndOfTheirTables)
{
    EXPECT_EQ(SzUPDTGetDeviceByName("FIS Directory"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    EXPECT_EQ(tree_.Log(), (Texts{"SzUPDTGetDeviceByName(N): unknown partition name [FIS Directory]",
                                  "SzUPDTGetDeviceByName(N): parameter error"}));
    gPartDevices[0] = {"FIS Directory", "/dev/mtd7"};
    gPartDevices[1] = {"zImage", "/dev/mtd1"};
    gPartDevices[3] = {"rd.gz", "/dev/mtd2"};  // after the end
    EXPECT_STREQ(SzUPDTGetDeviceByName("fis directory"), "/dev/mtd7");
    EXPECT_STREQ(SzUPDTGetDeviceByName("ZIMAGE"), "/dev/mtd1");
    EXPECT_EQ(SzUPDTGetDeviceByName("rd.gz"), nullptr);
    EXPECT_EQ(tree_.Log(), Texts{"SzUPDTGetDeviceByName(N): unknown partition name [rd.gz]"});

    // The second and third share a name; the fourth fills its 16 bytes.
    const FIS_ENTRY entries[] = {Fis("RedBoot", 0, 1), Fis("zImage", 0, 2), Fis("ZIMAGE", 0, 3),
                                 Fis("sixteen-chars-nm", 0, 4)};
    EXPECT_EQ(GetIdxByName("zimage", entries, 4), 1);
    EXPECT_EQ(GetIdxByName("SIXTEEN-CHARS-NM", entries, 4), 3);
    EXPECT_EQ(tree_.Log(), Texts{});
    EXPECT_EQ(GetIdxByName("sixteen-chars-nmX", entries, 4), -1);
    EXPECT_EQ(GetIdxByName("zImage", entries, 0), -1);
    EXPECT_EQ(GetIdxByName(nullptr, entries, 4), -1);
    EXPECT_EQ(GetIdxByName("zImage", nullptr, 4), -1);
    EXPECT_EQ(tree_.Log(), (Texts{"GetIdxByName(N): unknown partition name [sixteen-chars-nmX]",
                                  "GetIdxByName(N): unknown partition name [zImage]",
                                  "GetIdxByName(N): parameter error", "GetIdxByName(N): parameter error"}));

    for (const auto &[name, reserved] : std::vector<std::pair<const char *, int>>{{"vendor", 1},
                                                                                  {"VENDOR", 1},
                                                                                  {"RedBoot Config", 1},
                                                                                  {"fis directory", 1},
                                                                                  {"vender", 0},
                                                                                  {"RedBoot", 0},
                                                                                  {"RedBoot.msys", 0},
                                                                                  {nullptr, 0}}) {
        EXPECT_EQ(UPDTIsReservedPartition(name), reserved) << (name ? name : "null");
    }
}

// ---- RedBoot figures ----------------------------------------------------------------

TEST_F(FlashPartTest, RedBootFiguresOfEachPartitionAndTheFlashsLimit)
{
    struct Case {
        const char *what;
        uint32_t erase;
        std::vector<FIS_ENTRY> directory;
        std::vector<FlashEntry> table;
        std::vector<std::pair<std::string, off_t>> patch;  // sparse files of these sizes
        int result;
        Texts log;
        std::vector<Figures> figures;  // of the first entries
    };
    const std::vector<FIS_ENTRY> k64K = {Fis("RedBoot", 0, 0x40000, 0x30000), Fis("zImage", 0x40000, 0x40000, 0x18000),
                                         Fis("FIS Directory", 0x80000, 0x10000, 0x1000)};
    // A flash of 9 blocks of 4 KB.
    const std::vector<FIS_ENTRY> k36K = {Fis("RedBoot", 0x1000, 0x1000), Fis("zImage", 0x2000, 0x8000),
                                         Fis("FIS Directory", 0x9000, 0x1000)};
    const std::string kFlash64K = "flashsize = 0x00090000, eraseblock = 0x00010000";
    const std::string kFlash36K = "flashsize = 0x00009000, eraseblock = 0x00001000";
    const std::vector<Case> cases = {
        {"an image one byte into its third block",
         0x10000,
         k64K,
         {{"zImage", "zImage"}},
         {{"zImage", 0x20001}},
         0,
         {kFlash64K, "PATCHINFO: part[zImage] file[zImage] start = [0x00040000] size[0x262144] datalen=[0x00020001] "
                     "nblock[3] balance[1] fneedupdate[1]"},
         {{0x40000, 0x40000, 0x20001, 1, 0, 1}}},
        {"a file the patch lacks keeps the partition's data",
         0x10000,
         k64K,
         {{"ZIMAGE", "zImage"}},
         {},
         0,
         {kFlash64K, "UPDTInitPatchInfo(N): file [zImage] not included in the patch package ",
          "PATCHINFO: part[ZIMAGE] file[zImage] start = [0x00040000] size[0x262144] datalen=[0x00018000] "
          "nblock[0] balance[2] fneedupdate[0]"},
         {{0x40000, 0x40000, 0x18000, 2, 0, 0}}},
        {"images as large as the flash",
         0x1000,
         k36K,
         {{"RedBoot", "a"}, {"zImage", "b"}},
         {{"a", 0x1000}, {"b", 0x8000}},
         0,
         {kFlash36K,
          "PATCHINFO: part[RedBoot] file[a] start = [0x00001000] size[0x4096] datalen=[0x00001000] nblock[1] "
          "balance[0] fneedupdate[1]",
          "PATCHINFO: part[zImage] file[b] start = [0x00002000] size[0x32768] datalen=[0x00008000] nblock[8] "
          "balance[0] fneedupdate[1]"},
         {{0x1000, 0x1000, 0x1000, 0, 0, 1}, {0x2000, 0x8000, 0x8000, 0, 0, 1}}},
        {"one block more than the flash",
         0x1000,
         k36K,
         {{"RedBoot", "a"}, {"zImage", "b"}},
         {{"a", 0x1001}, {"b", 0x8000}},
         -1,
         {"UPDTInitPatchInfo(N): the binary size exceeds flash size limit(total = 10)"},
         {{0x1000, 0x1000, 0x1001, -1, 0, 1}}},
        {"a partition the directory lacks",
         0x1000,
         k36K,
         {{"zImage", "b"}, {"kernel2", "b"}},
         {{"b", 0x1000}},
         -1,
         {"GetIdxByName(N): unknown partition name [kernel2]",
          "UPDTInitPatchInfo(N): get idx of partition 1 [kernel2] fail"},
         {{0x2000, 0x8000, 0x1000, 7, 0, 1}}},
        {"the directory at the boot loader's address",
         0x1000,
         {Fis("RedBoot", 0x9000, 0x1000), Fis("FIS Directory", 0x9000, 0x1000)},
         {},
         {},
         -1,
         {"UPDTInitPatchInfo(N): ulAddrMtd7 = 9000, ulAddrMtd0 = 9000, ulSizeMtd7 = 1000",
          "UPDTInitPatchInfo(N): flashsize == 0"},
         {}},
        {"no directory entry",
         0x1000,
         {Fis("RedBoot", 0, 0x1000)},
         {},
         {},
         -1,
         {"UPDTInitPatchInfo(N): ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 0",
          "UPDTInitPatchInfo(N): flashsize == 0"},
         {}},
        {"a flash size that wraps to 0",
         0x1000,
         {Fis("RedBoot", 0, 0x1000), Fis("FIS Directory", 0x80000000, 0x80000000)},
         {},
         {},
         -1,
         {"UPDTInitPatchInfo(N): flashsize == 0"},
         {}},
        {"an erase-block size of 0", 0, k36K, {}, {}, -1, {"UPDTInitPatchInfo(N): gEraseBlockSize == 0"}, {}},
        {"a 4 GiB image in blocks of 2 bytes: more blocks than an int counts",
         2,
         k36K,
         {{"zImage", "b"}},
         {{"b", off_t{1} << 32}},
         -1,
         {"updater.c:N(UPDTInitPatchInfo) figures of [zImage] do not fit: 4294967296 bytes in blocks of 2 bytes."},
         {{0, 0, 0, 0, 0, 0}}},
        {"a partition of more blocks than an int counts",
         1,
         {Fis("RedBoot", 0, 0x1000), Fis("zImage", 0x1000, 0x80000001), Fis("FIS Directory", 0x80001001, 0x1000)},
         {{"zImage", "b"}},
         {{"b", 1}},
         -1,
         {"updater.c:N(UPDTInitPatchInfo) figures of [zImage] do not fit: 1 bytes in blocks of 1 bytes."},
         {{0, 0, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -f /var/patch/*"), 0);
        for (const auto &[name, size] : c.patch) {
            files::Replace(name, "");
            ASSERT_EQ(truncate(name.c_str(), size), 0);
        }
        SetPatchTable(c.table);
        tree_.Log();
        EXPECT_EQ(UPDTInitPatchInfoWithEraseSize(c.directory.data(), int(c.directory.size()), c.erase), c.result);
        Texts log = tree_.Log();
        ASSERT_GE(log.size(), c.log.size());
        EXPECT_EQ(Texts(log.end() - long(c.log.size()), log.end()), c.log);
        EXPECT_EQ(gEraseBlockSize, c.erase);
        for (size_t i = 0; i < c.figures.size(); i++)
            EXPECT_EQ(FiguresOf(grgPatchInfo[i]), c.figures[i]) << i;
    }
    EXPECT_EQ(UPDTInitPatchInfoWithEraseSize(k36K.data(), 0, 0x1000), -1);
    EXPECT_EQ(tree_.Log(), Texts{"UPDTInitPatchInfo(N): parameter error "});
}

// The boot loader's image is compared with /dev/mtd0 filled up to its length;
// only an equal CRC leaves the partition as it is. Whether its blocks count
// shows in the limit: with them the two images exceed the 5-block flash.
TEST_F(FlashPartTest, BootLoaderImageThatMatchesTheFlashStaysUnwritten)
{
    const std::string image(0x30000, 'R');
    const std::string flash = image + std::string(0x10000, '\xff');
    const std::vector<FIS_ENTRY> directory = {Fis("RedBoot", 0, 0x40000, 0x30000),
                                              Fis("zImage", 0x40000, 0x40000, 0x10000),
                                              Fis("FIS Directory", 0x40000, 0x10000)};
    const char kSkip[] = "Skipping RedBoot.msys due to the checksum matches";
    const char kUnchanged[] = "PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0x00000000] size[0x262144] "
                              "datalen=[0x00030000] nblock[0] balance[1] fneedupdate[0]";
    const char kWritten[] = "PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0x00000000] size[0x262144] "
                            "datalen=[0x00030000] nblock[3] balance[1] fneedupdate[1]";
    const char kTooLarge[] = "UPDTInitPatchInfo(N): the binary size exceeds flash size limit(total = 6)";
    files::Replace("RedBoot.msys", image);
    files::Replace("zImage", std::string(0x30000, 'z'));
    files::Replace("/etc.defaults/precious", "keep me\n");
    tree_.Record("/usr/bin/cp");
    struct Case {
        const char *what;
        std::function<void()> prepare;
        bool unchanged;
        Texts log;  // but the figures' lines
    };
    for (const Case &c : std::vector<Case>{
             {"an equal CRC after the fill", [] {}, true, {kSkip}},
             {"another image", [&] { files::Replace("/dev/mtd0", std::string(0x40000, 'X')); }, false, {kTooLarge}},
             // Two empty CRCs are no match.
             {"a cksum that prints nothing", [&] { tree_.Plan("cksum", {Outcome::Exit(0)}); }, false, {kTooLarge}},
             {"a copy that fails",
              [&] { tree_.Plan("cp", {Outcome::Exit(1)}); },
              false,
              {"fail to copy Image (RedBoot.msys) to a temp file. WEXITSTATUS()=1", kTooLarge}},
             {"a link planted at the buffer file",
              [] { ASSERT_EQ(symlink("/etc.defaults/precious", UPDT_IMAGE_BUFFER_FILE), 0); },
              true,
              {kSkip}},
             {"a directory planted at the buffer file",
              [] { files::MkdirP(UPDT_IMAGE_BUFFER_FILE "/sub"); },
              false,
              {kTooLarge}},
         }) {
        SCOPED_TRACE(c.what);
        files::Replace("/dev/mtd0", flash);
        tree_.Plan("cksum", {});
        tree_.Plan("cp", {});
        c.prepare();
        SetPatchTable({{"RedBoot", "RedBoot.msys"}, {"zImage", "zImage"}});
        tree_.Log();
        EXPECT_EQ(UPDTInitPatchInfoWithEraseSize(directory.data(), 3, 0x10000), c.unchanged ? 0 : -1);
        const Texts log = tree_.Log();
        EXPECT_NE(std::find(log.begin(), log.end(), c.unchanged ? kUnchanged : kWritten), log.end());
        Texts rest;
        for (const std::string &line : log)
            if (!line.starts_with("PATCHINFO: ") && !line.starts_with("flashsize = "))
                rest.push_back(line);
        EXPECT_EQ(rest, c.log);
        EXPECT_EQ(grgPatchInfo[0].fneedupdate, c.unchanged ? 0 : 1);
        EXPECT_EQ(files::Read("/etc.defaults/precious"), "keep me\n");
        struct stat st;
        if (strstr(c.what, "directory") == nullptr) {
            EXPECT_NE(lstat(UPDT_IMAGE_BUFFER_FILE, &st), 0);
        }
        ASSERT_EQ(system("rm -rf " UPDT_IMAGE_BUFFER_FILE), 0);
    }
}

// ---- size adjustment ----------------------------------------------------------------

TEST_F(FlashPartTest, BlocksMoveFromTheLargestBalanceAndTheEntriesAfterThemShift)
{
    constexpr uint32_t kB = 0x1000;  // one erase block
    gEraseBlockSize = kB;
    struct Part {
        const char *part;
        int balance;
    };
    struct Case {
        const char *what;
        std::vector<Part> parts;  // each 10 blocks, one after the other
        int result;
        std::vector<Figures> figures;  // of every part
    };
    // Figures in blocks. Each part starts as 10 blocks at 10 times its
    // index, fneedupdate 0.
    auto F = [](int startBlocks, int sizeBlocks, int balance, int nadjust, int fneedupdate) {
        return Figures{uint32_t(startBlocks) * kB, uint32_t(sizeBlocks) * kB, 0, balance, nadjust, fneedupdate};
    };
    const std::vector<Case> cases = {
        {"the second takes two blocks from the first",
         {{"a", 3}, {"b", -2}, {"c", 1}},
         0,
         {F(0, 8, 1, -2, 1), F(8, 12, 0, 2, 1), F(20, 10, 1, 0, 0)}},
        {"the earlier of equal balances gives",
         {{"a", 2}, {"b", 2}, {"c", -1}},
         0,
         {F(0, 9, 1, -1, 1), F(9, 10, 2, 0, 1), F(19, 11, 0, 1, 1)}},
        {"nobody has a block to give",
         {{"a", 0}, {"b", 0}, {"c", -1}},
         -1,
         {F(0, 10, 0, 0, 0), F(10, 10, 0, 0, 0), F(20, 10, -1, 0, 0)}},
        {"a reserved partition neither gives nor moves",
         {{"zImage", -1}, {"vendor", 5}, {"rd.gz", 2}},
         0,
         {F(0, 11, 0, 1, 1), F(10, 10, 5, 0, 0), F(21, 9, 1, -1, 1)}},
        {"the boot loader's image gives nothing",
         {{"RedBoot.msys", 6}, {"zImage", 1}, {"rd.gz", -1}},
         0,
         {F(0, 10, 6, 0, 0), F(10, 9, 0, -1, 1), F(19, 11, 0, 1, 1)}},
        {"in any case", {{"redboot.MSYS", 6}, {"rd.gz", -1}}, -1, {F(0, 10, 6, 0, 0), F(10, 10, -1, 0, 0)}},
        {"a reserved partition cannot take blocks",
         {{"vendor", -1}, {"zImage", 5}},
         -1,
         {F(0, 10, -1, 0, 0), F(10, 10, 5, 0, 0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PATCHINFO table[UPDT_PATCH_INFO_MAX] = {};
        for (size_t i = 0; i < c.parts.size(); i++) {
            table[i].part = c.parts[i].part;
            table[i].start = uint32_t(10 * i) * kB;
            table[i].size = 10 * kB;
            table[i].balance = c.parts[i].balance;
        }
        tree_.Log();
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(table, int(c.parts.size())), c.result);
        EXPECT_EQ(tree_.Log(), c.result == 0 ? Texts{} : Texts{"ErrUPDTAdjustPartitionSize(N): negative balance"});
        for (size_t i = 0; i < c.parts.size(); i++)
            EXPECT_EQ(FiguresOf(table[i]), c.figures[i]) << i;
    }

    // A full table: the walk reaches its last place, beyond the counted
    // entries, and ends there.
    PATCHINFO full[UPDT_PATCH_INFO_MAX] = {};
    static const char *const kNames[] = {"p0", "p1", "p2",  "p3",  "p4",  "p5",  "p6",  "p7",
                                         "p8", "p9", "p10", "p11", "p12", "p13", "p14", "p15"};
    for (int i = 0; i < UPDT_PATCH_INFO_MAX; i++) {
        full[i].part = kNames[i];
        full[i].start = uint32_t(i) * kB;
        full[i].size = kB;
    }
    full[0].balance = 1;
    full[1].balance = -1;
    full[15].nadjust = 1;
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(full, 2), 0);
    EXPECT_EQ(FiguresOf(full[0]), (Figures{0, 0, 0, 0, -1, 1}));
    EXPECT_EQ(FiguresOf(full[1]), (Figures{0, 2 * kB, 0, 0, 1, 1}));
    EXPECT_EQ(FiguresOf(full[14]), (Figures{14 * kB, kB, 0, 0, 0, 0}));
    EXPECT_EQ(FiguresOf(full[15]), (Figures{15 * kB, 2 * kB, 0, 0, 1, 1}));
}

// ---- backup -------------------------------------------------------------------------

TEST_F(FlashPartTest, BackupDumpsEveryPartitionIntoAnEmptiedDirectory)
{
    const std::string dir = "/var/p $(touch /x)";
    files::MkdirP(dir);
    snprintf(gszPatchDir, sizeof(gszPatchDir), "%s", dir.c_str());
    files::Replace(dir + "/b@ckup/mtd_stale", "from an earlier run\n");
    const Files devices = {
        {"/dev/mtd1", std::string(40000, '1')}, {"/dev/mtd6", "config\n"}, {"/dev/fis dir", "directory\n"}};
    for (const auto &[path, data] : devices)
        files::Replace(path, data);
    gPartDevices[0] = {"zImage", "/dev/mtd1"};
    gPartDevices[1] = {"RedBoot Config", "/dev/mtd6"};
    gPartDevices[2] = {"FIS Directory", "/dev/fis dir"};
    const FIS_ENTRY entries[] = {Fis("zImage", 0, 0), Fis("RedBoot Config", 0, 0), Fis("FIS Directory", 0, 0)};
    tree_.Forget();

    ASSERT_EQ(UPDTBackupOldPartition(entries, 3), 0);
    EXPECT_EQ(files::RegularFiles(dir + "/b@ckup"), (Files{{"mtd_zImage", devices.at("/dev/mtd1")},
                                                           {"mtd_RedBoot Config", "config\n"},
                                                           {"mtd_FIS Directory", "directory\n"}}));
    EXPECT_EQ(tree_.Progress(), (Texts{"P:30", "P:35", "P:40"}));
    EXPECT_EQ(
        tree_.Log(),
        (Texts{"szCmd=[/bin/rm -rf '/var/p $(touch /x)'/b@ckup; /bin/mkdir -p '/var/p $(touch /x)'/b@ckup]",
               "UPDTBackupOldPartition(N): command=[/bin/dd if=/dev/mtd1 of='/var/p $(touch /x)'/b@ckup/mtd_zImage "
               "bs=16384]",
               "UPDTBackupOldPartition(N): command=[/bin/dd if=/dev/mtd6 of='/var/p $(touch /x)'/b@ckup/"
               "mtd_'RedBoot Config' bs=16384]",
               "UPDTBackupOldPartition(N): command=[/bin/dd if='/dev/fis dir' of='/var/p $(touch /x)'/b@ckup/"
               "mtd_'FIS Directory' bs=16384]"}));
    EXPECT_NE(access("/x", F_OK), 0);

    // A partition without a device stops the backup after the ones before.
    gPartDevices[1] = {};
    EXPECT_EQ(UPDTBackupOldPartition(entries, 3), -1);
    EXPECT_EQ(tree_.Progress(), Texts{"P:30"});
    Texts log = tree_.Log();
    EXPECT_EQ(Texts(log.end() - 2, log.end()),
              (Texts{"SzUPDTGetDeviceByName(N): unknown partition name [RedBoot Config]",
                     "UPDTBackupOldPartition(N): fail to get device path"}));

    // With no devices at all, the directory is still emptied and made.
    gPartDevices[0] = {};
    EXPECT_EQ(UPDTBackupOldPartition(entries, 3), -1);
    EXPECT_EQ(files::RegularFiles(dir + "/b@ckup"), Files{});
    EXPECT_EQ(tree_.Log(),
              (Texts{"szCmd=[/bin/rm -rf '/var/p $(touch /x)'/b@ckup; /bin/mkdir -p '/var/p $(touch /x)'/b@ckup]",
                     "SzUPDTGetDeviceByName(N): unknown partition name [zImage]",
                     "UPDTBackupOldPartition(N): fail to get device path"}));
    EXPECT_EQ(UPDTBackupOldPartition(entries, 0), -1);
    EXPECT_EQ(tree_.Log(), Texts{"UPDTBackupOldPartition(N): parameter error "});
}

// ---- copy and comparison ------------------------------------------------------------

namespace {

// The descriptors this process holds.
std::vector<std::string> OpenFds()
{
    std::vector<std::string> fds;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d != nullptr ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d))
            fds.push_back(e->d_name);
    if (d != nullptr)
        closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// 3 chunks of 4 KB and a few bytes; each byte differs from its neighbours.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = char('a' + i % 23);
    return data;
}

}  // namespace

TEST_F(FlashPartTest, CopyWritesOverTheStartAndComparisonFindsEveryByteInChunksOfAnySize)
{
    const std::string src = Pattern(10000);
    files::Replace("src", src);
    for (size_t chunk : {size_t(4096), size_t(10000), size_t(65536)}) {
        SCOPED_TRACE(chunk);
        files::Replace("/dev/part", std::string(12000, 'x'));
        ASSERT_EQ(UPDTCopyFile("src", "/dev/part", 10000, chunk), 0);
        EXPECT_EQ(files::Read("/dev/part"), src + std::string(2000, 'x'));
        files::Replace("copy", src);
        EXPECT_EQ(UPDTVerifyFile("src", "copy", 10000, chunk), 0);
        // The first file sets the length; the second may go on.
        EXPECT_EQ(UPDTVerifyFile("src", "/dev/part", 10000, chunk), 0);
    }
    EXPECT_EQ(tree_.Log(), Texts{});
    EXPECT_EQ(gDoneBytes, 9 * 10000u);  // counted, though no total was set
    EXPECT_EQ(tree_.Progress(), Texts{});
}

TEST_F(FlashPartTest, CopyAndComparisonMoveTheProgressFrom60To100)
{
    files::Replace("image", Pattern(3 * 4096));
    files::Replace("/dev/part", std::string(3 * 4096, '\xff'));
    gTotalBytes = 2 * 3 * 4096;
    ASSERT_EQ(UPDTCopyFile("image", "/dev/part", 3 * 4096, 4096), 0);
    ASSERT_EQ(UPDTVerifyFile("image", "/dev/part", 3 * 4096, 4096), 0);
    EXPECT_EQ(tree_.Progress(), (Texts{"P:66", "P:73", "P:80", "P:86", "P:93", "P:100"}));
}

TEST_F(FlashPartTest, CopyAndComparisonFailWithTheirMessageAndHoldNoDescriptor)
{
    const std::string data = Pattern(3 * 4096);
    std::string third = data;
    third[2 * 4096 + 5] ^= 1;
    files::Replace("image", data);
    files::Replace("third", third);
    files::Replace("short", data.substr(0, 5000));
    files::Replace("/dev/part", std::string(3 * 4096, '\xff'));
    const std::string kSource = "updater.c:N(UPDTCopyFile) ";
    const std::string kVerify = "updater.c:N(UPDTVerifyFile) ";
    struct Case {
        const char *what;
        std::function<int()> call;
        std::string log;  // the message up to its errno
    };
    const std::vector<Case> cases = {
        {"copy: no destination", [] { return UPDTCopyFile("image", "/dev/none", 12288, 4096); },
         kSource + "open [/dev/none] error: (2) No such file or directory."},
        {"copy: no source", [] { return UPDTCopyFile("none", "/dev/part", 12288, 4096); },
         kSource + "open [none] error: (2) No such file or directory."},
        {"copy: a source shorter than the length", [] { return UPDTCopyFile("short", "/dev/part", 12288, 4096); },
         kSource + "read file [short] only 5000 bytes, 12288 bytes needed: ("},
        {"copy: a source longer than the length", [] { return UPDTCopyFile("image", "/dev/part", 12287, 4096); },
         kSource + "read file [image] only 12288 bytes, 12287 bytes needed: ("},
        {"copy: a destination that takes no bytes", [] { return UPDTCopyFile("image", "/dev/full", 12288, 4096); },
         kSource + "write file [/dev/full] error: (28) No space left on device."},
        {"compare: a difference in the third chunk", [] { return UPDTVerifyFile("image", "third", 12288, 4096); },
         kVerify + "compare file [image] vs [third] error at offset 0x8192"},
        {"compare: a second file that ends first", [] { return UPDTVerifyFile("image", "short", 12288, 4096); },
         kVerify + "read file [short] error: ("},
        {"compare: a first file shorter than the length", [] { return UPDTVerifyFile("short", "image", 12288, 4096); },
         kVerify + "read file [short] only 5000 bytes, 12288 bytes needed: ("},
        {"compare: no second file", [] { return UPDTVerifyFile("image", "none", 12288, 4096); },
         kVerify + "open [none] error: (2) No such file or directory."},
        {"copy: no length", [] { return UPDTCopyFile("image", "/dev/part", 0, 4096); }, ""},
        {"copy: no chunk", [] { return UPDTCopyFile("image", "/dev/part", 12288, 0); }, ""},
        {"copy: no source name", [] { return UPDTCopyFile(nullptr, "/dev/part", 12288, 4096); }, ""},
        {"compare: no second name", [] { return UPDTVerifyFile("image", nullptr, 12288, 4096); }, ""},
        {"compare: no chunk", [] { return UPDTVerifyFile("image", "image", 12288, 0); }, ""},
    };
    // The log's own socket is opened by its first message.
    syslog(LOG_ERR, "opens the log");
    tree_.Log();
    const std::vector<std::string> fds = OpenFds();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        Texts log = tree_.Log();
        if (c.log.empty()) {
            EXPECT_EQ(log, Texts{});
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_TRUE(log[0].starts_with(c.log)) << log[0];
        }
        EXPECT_EQ(OpenFds(), fds);
    }
    EXPECT_NE(access("/dev/none", F_OK), 0);
}

}  // namespace flashpart_test
