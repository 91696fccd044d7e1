// The system partition's device and partition geometry, in the private tree
// with the appliance's programs stood in for.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "qlibc_fs.h"
#include "sandbox.h"
#include "syslog_capture.h"

namespace fs_disk_test {

namespace {

// tests/common/stand-ins, found from this file before the tree is left.
std::string StandIn(const char *name)
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/unit/")) + "/common/stand-ins/" + name;
}

class DiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sfdisk_ = files::Read(StandIn("sfdisk"));
        getKeyValue_ = files::Read(StandIn("get_key_value"));
        ASSERT_FALSE(sfdisk_.empty());
        ASSERT_FALSE(getKeyValue_.empty());
        std::string err;
        ASSERT_TRUE(sandbox::Enter(&err)) << err;
        Install("/sbin/sfdisk", sfdisk_);
        Install("/bin/get_key_value", getKeyValue_);
    }

    static void Install(const std::string &path, const std::string &text)
    {
        files::Write(path, text);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
    }

    std::string sfdisk_, getKeyValue_;
};

// ---- system partition device ----------------------------------------------

struct DeviceCase {
    const char *name;
    const char *conf;  // null: no qirainfo.conf
    const char *device;
};

const DeviceCase kDeviceCases[] = {
    {"Raid", "supportraid=\"yes\"\n", "/dev/md0"},
    {"RaidUpperCase", "supportraid=YES\n", "/dev/md0"},
    {"NoRaid", "supportraid=\"no\"\n", "/dev/sda1"},
    {"KeyMissing", "unique=\"qira_x86_test\"\n", "/dev/sda1"},
    {"NoConf", nullptr, "/dev/sda1"},
};

void PrintTo(const DeviceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SysDeviceCase : public DiskTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(SysDeviceCase, NamesSystemPartition)
{
    const DeviceCase &c = GetParam();
    if (c.conf != nullptr)
        files::Write("/etc.defaults/qirainfo.conf", c.conf);
    char szDevPath[32];
    memset(szDevPath, 'x', sizeof(szDevPath));
    ASSERT_EQ(DiskSysDevicePathGet(szDevPath, sizeof(szDevPath)), 0);
    EXPECT_STREQ(szDevPath, c.device);

    // A buffer just large enough; one byte less must not give a cut path
    // ("/dev/sda1" cut is the whole disk).
    const size_t need = strlen(c.device) + 1;
    memset(szDevPath, 'x', sizeof(szDevPath));
    ASSERT_EQ(DiskSysDevicePathGet(szDevPath, need), 0);
    EXPECT_STREQ(szDevPath, c.device);
    for (size_t len : {need - 1, size_t{5}, size_t{1}}) {
        memset(szDevPath, 'x', sizeof(szDevPath));
        EXPECT_EQ(DiskSysDevicePathGet(szDevPath, len), -1) << len;
        EXPECT_EQ(szDevPath[0], '\0') << len;
    }
    EXPECT_EQ(DiskSysDevicePathGet(szDevPath, 0), -1);
    EXPECT_EQ(DiskSysDevicePathGet(nullptr, 32), -1);
}

INSTANTIATE_TEST_SUITE_P(Platforms, SysDeviceCase, ::testing::ValuesIn(kDeviceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiskTest, SysDeviceFailuresAreLoggedAsErrors)
{
    SyslogCapture log;
    std::string err;
    ASSERT_TRUE(log.Start(&err)) << err;
    char szDevPath[32];
    EXPECT_EQ(DiskSysDevicePathGet(nullptr, sizeof(szDevPath)), -1);
    EXPECT_EQ(DiskSysDevicePathGet(szDevPath, 0), -1);
    EXPECT_EQ(DiskSysDevicePathGet(szDevPath, 5), -1);
    EXPECT_EQ(DiskSysDevicePathGet(szDevPath, sizeof(szDevPath)), 0);

    const std::vector<SyslogCapture::Entry> got = log.Take();
    ASSERT_EQ(got.size(), 3u);
    const std::string head = "disk_sys_device_path_get:";
    const char *const tails[] = {
        " out put szDevPath can not be NULL and path length can't be zero",
        " out put szDevPath can not be NULL and path length can't be zero",
        " buffer of 5 bytes is too small for the system device path",
    };
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string &t = got[i].text;
        const std::string tail = tails[i];
        EXPECT_EQ(got[i].priority, LOG_ERR) << t;
        ASSERT_GT(t.size(), head.size() + tail.size()) << t;
        EXPECT_EQ(t.substr(0, head.size()), head) << t;
        EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
        const std::string line = t.substr(head.size(), t.size() - head.size() - tail.size());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << t;
    }
}

// ---- partition geometry ---------------------------------------------------

struct PartitionCase {
    const char *name;
    const char *table;  // what the stand-in lists
    int part;
    const char *disk;
    int64_t sectors;  // -1: failure, outputs untouched
    uint64_t start;
    uint32_t type;
};

const char kApplianceTable[] = "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n"
                               "/dev/sda2 4982528 9176831 4194304 fd Linux raid autodetect\n"
                               "/dev/sda3 600 899 300 fd Linux raid autodetect\n"
                               "/dev/sdb1\t63   1060290\t1060227  83\tLinux\n"
                               "/dev/sdb2 9000000000 9999999999 1000000000 8e Linux LVM\n"
                               "/dev/sdb3 600 899 300 fd\n"
                               "/dev/sdb4 600 899 300\n"
                               "/dev/sdb5 600 899 300 zz Linux\n"
                               "/dev/sdb6 * 899 300 fd Linux\n"
                               "/dev/sdb7 600 899 99999999999999999999 fd Linux\n";

const PartitionCase kPartitionCases[] = {
    {"SystemPartition", kApplianceTable, 1, "/dev/sda", 4980480, 2048, 0xFD},
    {"DataPartition", kApplianceTable, 3, "/dev/sda", 300, 600, 0xFD},
    {"BareDiskName", kApplianceTable, 3, "sda", 300, 600, 0xFD},
    {"TabsAndRuns", kApplianceTable, 1, "sdb", 1060227, 63, 0x83},
    {"BeyondFourGigaSectors", kApplianceTable, 2, "/dev/sdb", 1000000000, 9000000000ull, 0x8E},
    {"LineEndsAfterId", kApplianceTable, 3, "/dev/sdb", -1, 0, 0},
    {"LineEndsAfterCount", kApplianceTable, 4, "/dev/sdb", -1, 0, 0},
    {"IdNotHex", kApplianceTable, 5, "/dev/sdb", -1, 0, 0},
    {"StartNotNumber", kApplianceTable, 6, "/dev/sdb", -1, 0, 0},
    {"CountTooLarge", kApplianceTable, 7, "/dev/sdb", -1, 0, 0},
    {"NoSuchPartition", kApplianceTable, 9, "/dev/sda", -1, 0, 0},
    {"PartitionZero", kApplianceTable, 0, "/dev/sda", -1, 0, 0},
    {"NoDisk", kApplianceTable, 1, nullptr, -1, 0, 0},
    {"EmptyOutput", "", 1, "/dev/sda", -1, 0, 0},
};

void PrintTo(const PartitionCase &c, std::ostream *os)
{
    *os << c.name;
}

class PartitionConfigCase : public DiskTest, public ::testing::WithParamInterface<PartitionCase> {};

TEST_P(PartitionConfigCase, ReadsTableLine)
{
    const PartitionCase &c = GetParam();
    files::Write("/etc/sfdisk.table", c.table);
    uint64_t start = 12345;
    uint32_t type = 678;
    EXPECT_EQ(RCPartitionConfigs(c.part, c.disk, &start, &type), c.sectors);
    if (c.sectors < 0) {
        EXPECT_EQ(start, 12345u);
        EXPECT_EQ(type, 678u);
    } else {
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(type, c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, PartitionConfigCase, ::testing::ValuesIn(kPartitionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiskTest, PartitionConfigsWithoutSfdisk)
{
    ASSERT_EQ(unlink("/sbin/sfdisk"), 0);
    uint64_t start = 0;
    uint32_t type = 0;
    EXPECT_EQ(RCPartitionConfigs(1, "/dev/sda", &start, &type), -1);
}

TEST_F(DiskTest, PartitionConfigsRefusesDiskNameThatWouldBeCut)
{
    // "/dev/" and the name must fit the 64-byte device path whole.
    const std::string disk(60, 'a');
    files::Write("/etc/sfdisk.table", "/dev/" + disk.substr(0, 58) + "1 1 2 2 83 Linux\n");
    uint64_t start = 0;
    uint32_t type = 0;
    EXPECT_EQ(RCPartitionConfigs(1, disk.c_str(), &start, &type), -1);
}

TEST_F(DiskTest, ApplianceLayoutOfTheStandIn)
{
    // Without a table the stand-in lists a one-disk appliance.
    uint64_t start = 0;
    uint32_t type = 0;
    EXPECT_EQ(RCPartitionConfigs(1, "/dev/sda", &start, &type), 4980480);
    EXPECT_EQ(start, 2048u);
    EXPECT_EQ(type, 0xFDu);
    EXPECT_GT(RCPartitionConfigs(3, "sda", &start, &type), 0);
    EXPECT_GT(start, 1333331u);
}

}  // namespace

}  // namespace fs_disk_test
