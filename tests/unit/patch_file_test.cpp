// The built-in list of the system patch files: the table itself, what a
// buffer of each size receives, the count a caller may read, and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qira_patch_file.h"
#include "sandbox.h"
#include "syslog_capture.h"

namespace patch_file_test {

namespace {

// The names the appliance expects, written here on their own: this test is
// what holds the library's list to them.
const std::vector<std::string> kNames = {
    "zImage",
    "rd.gz",
    "grub_cksum.qira",
    "updater",
    "VERSION",
    "bios.ROM",
    "checksum.qira",
    "platform.ini",
    "H2OFFT-Lx64",
    "isfl_drv_x64.ko",
    "lfdd_drv.ko",
    "isfl_drv_x64_3_2_40.ko",
    "lfdd_drv_3_2_40.ko",
    "QiraBootLoader.efi",
};

// The table as a caller receives it: 14 slots of 64 bytes, each the name
// and zeros to its end.
std::string ExpectedTable()
{
    std::string table;
    for (const std::string &name : kNames)
        table += name + std::string(64 - name.size(), '\0');
    return table;
}

const std::string kSourceLine = "lib/system_patch_file_get:";

}  // namespace

TEST(SystemPatchFileGet, TableHoldsTheFourteenNamesInTheirSlots)
{
    ASSERT_EQ(sizeof(SYSTEM_PATCH_FILE_NAMES), 896u);
    EXPECT_EQ(std::string(SYSTEM_PATCH_FILE_NAMES[0], 896), ExpectedTable());
}

TEST(SystemPatchFileGet, BufferSizesGiveTheBytesAndTheWholeNames)
{
    struct Case {
        size_t size;
        size_t copied;
        int count;
    };
    const std::string table = ExpectedTable();
    for (const Case &c : std::vector<Case>{
             {1024, 896, 14},  // the last 128 bytes are left as they were
             {896, 896, 14},
             {64, 64, 1},
             {63, 63, 1},      // "zImage" and its NUL fit: whole
             {64 + 5, 69, 1},  // "rd.gz" is cut before its NUL
             {64 + 6, 70, 2},  // ... and here it is whole
             {7, 7, 1},
         }) {
        SCOPED_TRACE(c.size);
        std::string buf(1100, '\x5A');
        int count = -7;
        ASSERT_EQ(QIRASystemPatchFileGet(".", buf.data(), c.size, &count), 0);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(buf.substr(0, c.copied), table.substr(0, c.copied));
        EXPECT_EQ(buf.substr(c.copied), std::string(1100 - c.copied, '\x5A')) << "written past the bytes copied";
        // Every slot the count allows is a whole name inside the buffer.
        for (int i = 0; i < count; i++) {
            size_t end = buf.find('\0', size_t(i) * 64);
            EXPECT_LT(end, c.size);
            EXPECT_EQ(buf.substr(size_t(i) * 64, end - size_t(i) * 64), kNames[size_t(i)]);
        }
    }
}

TEST(SystemPatchFileGet, RefusalsCopyNothingAndLog)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    SyslogCapture log;
    ASSERT_TRUE(log.Start(&err)) << err;

    char buf[1024];
    int count = -7;
    struct Case {
        const char *what;
        const char *dir;
        char *buf;
        size_t size;
        int *count;
        std::string message;
    };
    for (const Case &c : std::vector<Case>{
             {"size 0", ".", buf, 0, &count, "parameter cannot be NULL"},
             {"no directory", nullptr, buf, sizeof(buf), &count, "parameter cannot be NULL"},
             {"no buffer", ".", nullptr, sizeof(buf), &count, "parameter cannot be NULL"},
             {"no count", ".", buf, sizeof(buf), nullptr, "parameter cannot be NULL"},
             {"no whole name", ".", buf, 6, &count, "buffer of 6 bytes holds no whole file name"},
         }) {
        SCOPED_TRACE(c.what);
        memset(buf, 0x5A, sizeof(buf));
        EXPECT_EQ(QIRASystemPatchFileGet(c.dir, c.buf, c.size, c.count), -1);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '\x5A'));
        std::vector<SyslogCapture::Entry> lines = log.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].priority, LOG_ERR);
        const std::string &text = lines[0].text;
        ASSERT_EQ(text.rfind(kSourceLine, 0), 0u) << text;
        size_t blank = text.find(' ');
        ASSERT_NE(blank, std::string::npos) << text;
        EXPECT_GT(blank, kSourceLine.size()) << "no source line: " << text;
        EXPECT_EQ(text.substr(blank + 1), c.message);
    }
}

}  // namespace patch_file_test
