// The mSys variant of the flash-partition family, and the requests of the
// family that only an MTD or mSys driver answers: here /dev/mtd0-7 are
// regular files (or missing), so those requests run to their failure, and
// dd writes each partition as a whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "flashpart_tree.h"
#include "updt_bootimg.h"
#include "updt_flashpart.h"
#include "updt_run.h"

namespace flashpart_msys_test {

namespace {

using Texts = FlashTree::Texts;

constexpr uint32_t kUnit = MSYS_ERASE_UNIT;
const char *const kParts[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
const char *const kImages[] = {"p0.img", "p1.img", "p2.img", "p3.img", "p4.img", "p5.img", "p6.img", "p7.img"};

std::string Mtd(int k)
{
    return "/dev/mtd" + std::to_string(k);
}

// Eight partitions of 4 units each, 1 unit of data; the working table names
// them p0-p7 with the images p0.img-p7.img; each partition, and its dump in
// the backup, holds bytes of its own.
class MSysTest : public FlashPartTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FlashPartTest::SetUp());
        std::vector<FlashEntry> table;
        for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
            table.push_back({kParts[k], kImages[k]});
            records_[k] = Fis(kParts[k], uint32_t(k) * 4 * kUnit, 4 * kUnit, kUnit);
            files::Replace(Mtd(k), Old(k));
            files::Replace(kFlashPatchDir + std::string("/b@ckup/mtd_") + kParts[k], Dump(k));
        }
        SetPatchTable(table);
        gEraseBlockSize = kUnit;
        tree_.Forget();
    }

    static std::string Old(int k) { return "old partition " + std::to_string(k) + "\n"; }
    static std::string Dump(int k) { return "dump of partition " + std::to_string(k) + "\n"; }
    static std::string Image(int k) { return "new image " + std::to_string(k) + "\n"; }

    // The partitions' bytes, 0 to 7.
    static std::vector<std::string> Partitions()
    {
        std::vector<std::string> all;
        for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
            all.push_back(files::Read(Mtd(k)));
        return all;
    }
    static std::vector<std::string> OldPartitions()
    {
        std::vector<std::string> all;
        for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
            all.push_back(Old(k));
        return all;
    }

    FIS_ENTRY records_[MSYS_PARTITION_COUNT];
};

}  // namespace

TEST_F(MSysTest, RecordsAreNamedAfterTheTableAndFollowOneAnother)
{
    MSYS_PARTITION pairs[MSYS_PARTITION_COUNT];
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        pairs[k] = {uint32_t(k + 1) * kUnit, uint32_t(k)};
    grgPatchInfo[7].part = "fifteen-chars-n";
    FIS_ENTRY out[MSYS_PARTITION_COUNT];
    ASSERT_EQ(UPDTMSysPartitionRecords(pairs, out), 8);
    uint32_t base = 0;
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(out[k].szName, grgPatchInfo[k].part);
        EXPECT_EQ(out[k].uFlashBase, base);
        EXPECT_EQ(out[k].uSize, pairs[k].uSize);
        EXPECT_EQ(out[k].uDataLen, pairs[k].uDataLen);
        base += pairs[k].uSize;
    }

    // A name that does not fit the record's 16 bytes with its end.
    grgPatchInfo[7].part = "sixteen-chars-nm";
    memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(UPDTMSysPartitionRecords(pairs, out), -1);
    EXPECT_EQ(tree_.Log(), Texts{"UPDTMSysGetPartitionInfo(N): partition name [sixteen-chars-nm] is too long"});
    EXPECT_EQ(out[0].szName[0], 0x5A);
}

TEST_F(MSysTest, FiguresCountEveryPartitionUpTo967Units)
{
    for (int units : {960, 961}) {
        SCOPED_TRACE(units);
        files::Replace("p0.img", "");
        ASSERT_EQ(truncate("p0.img", off_t(units) * kUnit), 0);
        gEraseBlockSize = 0;
        EXPECT_EQ(UPDTMSysInitPatchInfo(records_, 8), units == 960 ? 0 : -1);
        EXPECT_EQ(gEraseBlockSize, kUnit);
        Texts log = tree_.Log();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0], "Available flash units = 967 blocks, eraseblock = 16384 bytes");
        EXPECT_EQ(log[1], "PATCHINFO: partition[p0] file[p0.img] start = [0x00000000] size[0x65536] datalen=[0x" +
                              std::string(units == 960 ? "00F00000" : "00F04000") + "] nblock[" +
                              std::to_string(units) + "] balance[" + std::to_string(4 - units) + "] fneedupdate[1]");
        // Partitions the patch leaves alone count with their data.
        EXPECT_EQ(log[2], "UPDTMSysInitPatchInfo(N): file [p1.img] not included in the patch package ");
        EXPECT_EQ(log[3], "PATCHINFO: partition[p1] file[p1.img] start = [0x00010000] size[0x65536] "
                          "datalen=[0x00004000] nblock[1] balance[3] fneedupdate[0]");
        if (units == 960) {
            EXPECT_EQ(log.size(), 1u + 7 + 8);
        } else {
            EXPECT_EQ(log.back(),
                      "UPDTMSysInitPatchInfo(N): the binary size exceeds flash size limit(total = 968 blocks)");
        }
    }

    // Entry k takes record k: every counted entry needs one.
    EXPECT_EQ(UPDTMSysInitPatchInfo(records_, 7), -1);
    EXPECT_EQ(UPDTMSysInitPatchInfo(records_, 0), -1);
    Texts log = tree_.Log();
    EXPECT_EQ(log.back(), "UPDTMSysInitPatchInfo(N): parameter error ");
    EXPECT_EQ(log.size(), 3u);  // the first refusal after its units line
    gnPatchInfo = 0;
    EXPECT_EQ(UPDTMSysInitPatchInfo(records_, 8), 0);
}

TEST_F(MSysTest, UpdateWritesThePartitionsToUpdateOrAllOfThemOnceRepartitioned)
{
    files::Replace("p1.img", Image(1));
    files::Replace("p5.img", Image(5));
    grgPatchInfo[1].fneedupdate = 1;
    grgPatchInfo[3].fneedupdate = 1;  // the patch lacks its image: its dump is written
    int fRepartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(records_, 8, &fRepartitioned), 0);
    EXPECT_EQ(fRepartitioned, 0);
    std::vector<std::string> expected = OldPartitions();
    expected[1] = Image(1);
    expected[3] = Dump(3);
    EXPECT_EQ(Partitions(), expected);
    EXPECT_EQ(tree_.Progress(), (Texts{"P:70", "P:80"}));
    EXPECT_EQ(tree_.Log(), (Texts{"UPDTMSysDoPatch: skip updating [p0]",
                                  "szCmd=[/bin/dd if=/var/patch/p1.img of=/dev/mtd1 bs=16384]",
                                  "UPDTMSysDoPatch: Finish updating [p1]", "UPDTMSysDoPatch: skip updating [p2]",
                                  "szCmd=[/bin/dd if=/var/patch/b@ckup/mtd_p3 of=/dev/mtd3 bs=16384]",
                                  "UPDTMSysDoPatch: Finish updating [p3]", "UPDTMSysDoPatch: skip updating [p4]",
                                  "UPDTMSysDoPatch: skip updating [p5]", "UPDTMSysDoPatch: skip updating [p6]",
                                  "UPDTMSysDoPatch: skip updating [p7]"}));

    // After a re-partition every partition is written.
    fRepartitioned = 1;
    ASSERT_EQ(UPDTMSysDoPatch(records_, 8, &fRepartitioned), 0);
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        expected[size_t(k)] = k == 1 || k == 5 ? Image(k) : Dump(k);
    EXPECT_EQ(Partitions(), expected);
    EXPECT_EQ(tree_.Progress(), (Texts{"P:65", "P:70", "P:75", "P:80", "P:85", "P:90", "P:95", "P:100"}));

    // A partition whose write fails ends the update after the ones before.
    ASSERT_EQ(unlink("/var/patch/b@ckup/mtd_p2"), 0);
    tree_.Log();
    EXPECT_EQ(UPDTMSysDoPatch(records_, 8, &fRepartitioned), -1);
    EXPECT_EQ(tree_.Progress(), (Texts{"P:65", "P:70"}));
    EXPECT_EQ(tree_.Log().back(), "UPDTExecute(N): failed to execute cmd=[/bin/dd if=/var/patch/b@ckup/mtd_p2 "
                                  "of=/dev/mtd2 bs=16384], ret = 1");
}

TEST_F(MSysTest, UpdateThatMustRepartitionChangesNothingOnTheFlashBeforeTheTable)
{
    struct Case {
        const char *what;
        std::vector<int> balances;  // of p0-p7
        int fGroup;
        int records;  // the table's count
        Texts log;
        int fRepartitioned;  // afterwards
        int entries = 0;     // the records given; 0: as many as the table counts
    };
    const Texts kNeed = {"UPDTMSysDoPatch(N): NEED RE-PARTITION!!"};
    const std::vector<Case> cases = {
        // The format succeeds only on a real flash: here it fails after the
        // flag is set.
        {"a format that fails",
         {2, -1, 0, 0, 0, 0, 0, 0},
         0,
         8,
         {kNeed[0], "UPDTMSysFormat(N): failed to format, errno = ", "UPDTMSysDoPatch(N): fail to resize"},
         1},
        {"a group update whose patch lacks an image",
         {2, -1, 0, 0, 0, 0, 0, 0},
         1,
         8,
         {kNeed[0], "UPDTMSysDoPatch(N): failed to update. [p0.img] does not exist"},
         0},
        {"a reserved partition that does not fit",
         {2, 0, 0, -1, 0, 0, 0, 0},
         0,
         8,
         {kNeed[0], "ErrUPDTAdjustPartitionSize(N): negative balance", "UPDTMSysDoPatch(N): fail to resize"},
         0},
        {"fewer than eight records", {2, -1, 0, 0, 0, 0, 0, 0}, 0, 7, {"UPDTMSysDoPatch(N): parameter error "}, 0},
        // The new table takes the sizes of eight entries.
        {"eight records, seven entries counted",
         {2, -1, 0, 0, 0, 0, 0, 0},
         0,
         7,
         {"UPDTMSysDoPatch(N): parameter error "},
         0,
         8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        grgPatchInfo[3].part = c.balances[3] < 0 ? "vendor" : kParts[3];
        for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
            grgPatchInfo[k].balance = c.balances[size_t(k)];
        gnPatchInfo = c.records;
        gfGroupUpdate = c.fGroup;
        int fRepartitioned = 0;
        EXPECT_EQ(UPDTMSysDoPatch(records_, c.entries != 0 ? c.entries : c.records, &fRepartitioned), -1);
        EXPECT_EQ(fRepartitioned, c.fRepartitioned);
        Texts log = tree_.Log();
        ASSERT_EQ(log.size(), c.log.size()) << ::testing::PrintToString(log);
        for (size_t i = 0; i < log.size(); i++)
            EXPECT_TRUE(log[i].starts_with(c.log[i])) << log[i];
        EXPECT_EQ(Partitions(), OldPartitions());
        EXPECT_EQ(tree_.Progress(), Texts{});
    }
}

TEST_F(MSysTest, RollBackWritesEveryPartitionFromItsDumpAfterTheOldTable)
{
    ASSERT_EQ(UPDTMSysRollBack(records_, 8, 0), 0);
    std::vector<std::string> expected;
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        expected.push_back(Dump(k));
    EXPECT_EQ(Partitions(), expected);
    EXPECT_EQ(tree_.Progress(), (Texts{"P:65", "P:70", "P:75", "P:80", "P:85", "P:90", "P:95", "P:100"}));
    Texts log = tree_.Log();
    ASSERT_EQ(log.size(), 16u);
    EXPECT_EQ(log[0], "UPDTMSysRollBack(N): command=[/bin/dd if=/var/patch/b@ckup/mtd_p0 of=/dev/mtd0 bs=16384]");
    EXPECT_EQ(log[1], "UPDTMSysRollBack: Finish updating [p0]");

    // The old table first: its format fails here, and nothing is written.
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        files::Replace(Mtd(k), Old(k));
    EXPECT_EQ(UPDTMSysRollBack(records_, 8, 1), -1);
    log = tree_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("UPDTMSysFormat(N): failed to format, errno = ")) << log[0];
    EXPECT_EQ(log[1], "UPDTMSysRollBack(N): fail to resize");
    EXPECT_EQ(Partitions(), OldPartitions());

    EXPECT_EQ(UPDTMSysRollBack(records_, 7, 0), -1);
    EXPECT_EQ(UPDTMSysRollBack(nullptr, 8, 0), -1);
    EXPECT_EQ(tree_.Log(), (Texts{"UPDTMSysRollBack(N): parameter error ", "UPDTMSysRollBack(N): parameter error "}));
    EXPECT_EQ(tree_.Progress(), Texts{});
}

// ---- requests of the MTD and mSys drivers -------------------------------------------

TEST_F(FlashPartTest, DriverRequestsRunToTheirFailureOnAnythingButADriver)
{
    struct Case {
        const char *what;
        const char *mtd0;  // "missing", "file"
        std::function<int()> call;
        Texts log;  // each line up to its errno's value
    };
    static const uint32_t kUnits[MSYS_PARTITION_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8};
    static FIS_ENTRY records[MSYS_PARTITION_COUNT];
    static const FIS_ENTRY kDirectory[] = {Fis("RedBoot", 0, 0x10000), Fis("FIS Directory", 0x10000, 0x10000)};
    const std::vector<Case> cases = {
        {"partitions without /dev/mtd0",
         "missing",
         [] { return UPDTMSysGetPartitionInfo(records); },
         {"UPDTMSysGetPartitionInfo(N): fail to open /dev/mtd0, errno = 2"}},
        {"partitions of a file",
         "file",
         [] { return UPDTMSysGetPartitionInfo(records); },
         {"UPDTMSysGetPartitionInfo(N): fail to get partition information, errno = "}},
        {"a format of 7 units",
         "file",
         [] { return UPDTMSysFormat(kUnits, 7); },
         {"UPDTMSysFormat(N): parameter error"}},
        {"a format without units",
         "file",
         [] { return UPDTMSysFormat(nullptr, 8); },
         {"UPDTMSysFormat(N): parameter error"}},
        {"a format without /dev/mtd0",
         "missing",
         [] { return UPDTMSysFormat(kUnits, 8); },
         {"UPDTMSysFormat(N): failed to open /dev/mtd0, errno = 2"}},
        {"a format of a file",
         "file",
         [] { return UPDTMSysFormat(kUnits, 8); },
         {"UPDTMSysFormat(N): failed to format, errno = "}},
        {"figures without devices",
         "file",
         [] { return UPDTInitPatchInfo(kDirectory, 2); },
         {"SzUPDTGetDeviceByName(N): unknown partition name [FIS Directory]",
          "UPDTInitPatchInfo(N): fail to get device info"}},
        {"figures without the directory's device",
         "file",
         [] {
             gPartDevices[0] = {"FIS Directory", "/dev/mtd7"};
             return UPDTInitPatchInfo(kDirectory, 2);
         },
         {"QIRAMTDGetDeviceInfo(N): fail to open mtd device, errno = 2",
          "UPDTInitPatchInfo(N): fail to get device info"}},
        {"figures with a file for the directory's device",
         "file",
         [] {
             gPartDevices[0] = {"FIS Directory", "/dev/mtd0"};
             return UPDTInitPatchInfo(kDirectory, 2);
         },
         {"QIRAMTDGetDeviceInfo(N): fail to get mtd size, errno = ", "UPDTInitPatchInfo(N): fail to get device info"}},
        {"figures of no entries",
         "file",
         [] { return UPDTInitPatchInfo(kDirectory, 0); },
         {"UPDTInitPatchInfo(N): parameter error "}},
    };
    SetPatchTable({{"p0", "p0.img"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/dev/mtd0");
        if (strcmp(c.mtd0, "file") == 0)
            files::Replace("/dev/mtd0", std::string(4096, '\xff'));
        memset(records, 0x5A, sizeof(records));
        EXPECT_EQ(c.call(), -1);
        Texts log = tree_.Log();
        ASSERT_EQ(log.size(), c.log.size()) << ::testing::PrintToString(log);
        for (size_t i = 0; i < log.size(); i++)
            EXPECT_TRUE(log[i].starts_with(c.log[i])) << log[i];
        EXPECT_EQ(records[0].szName[0], 0x5A);
        EXPECT_EQ(files::Read("/dev/mtd0"), strcmp(c.mtd0, "file") == 0 ? std::string(4096, '\xff') : "");
    }
}

}  // namespace flashpart_msys_test
