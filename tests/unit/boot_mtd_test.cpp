// The MTD device query. This machine has no MTD device: only the refusals
// and the failures of open and of the request run here.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "private_tree.h"
#include "qira_mtd.h"
#include "sandbox.h"

namespace boot_mtd_test {

namespace {

// "QIRAMTDGetDeviceInfo(<line>): <rest>" -> "<rest>", or "" when the line
// does not have that form.
std::string AfterPrefix(const std::string &text)
{
    static const std::string kPrefix = "QIRAMTDGetDeviceInfo(";
    if (text.rfind(kPrefix, 0) != 0)
        return "";
    size_t close = text.find("): ", kPrefix.size());
    if (close == std::string::npos || close == kPrefix.size() ||
        text.find_first_not_of("0123456789", kPrefix.size()) != close)
        return "";
    return text.substr(close + 3);
}

class MtdTest : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Enter()); }

    // The one line logged since the last call, after its prefix.
    std::string OneLine()
    {
        std::vector<SyslogCapture::Entry> lines = Entries();
        if (lines.size() != 1)
            return "lines logged: " + std::to_string(lines.size());
        EXPECT_EQ(lines[0].priority, LOG_ERR);
        return AfterPrefix(lines[0].text);
    }
};

}  // namespace

TEST_F(MtdTest, RefusesMissingArgumentsAndBuffersBelow32BytesWithoutTouchingThem)
{
    struct Case {
        const char *what;
        const char *path;
        bool buf;
        unsigned size;
    };
    for (const Case &c : std::vector<Case>{
             {"no path", nullptr, true, 64},
             {"no buffer", "/dev/null", false, 64},
             {"31 bytes", "/dev/null", true, 31},
             {"0 bytes", "/dev/null", true, 0},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> buf(64, 0xA5);
        EXPECT_EQ(QIRAMTDGetDeviceInfo(c.path, c.buf ? buf.data() : nullptr, c.size), -1);
        EXPECT_EQ(buf, std::vector<unsigned char>(64, 0xA5));
        EXPECT_EQ(OneLine(), "parameter error");
    }
}

TEST_F(MtdTest, FailedOpenAndRequestZeroTheWholeBufferAndNameErrno)
{
    struct Case {
        const char *what;
        const char *path;
        unsigned size;
        std::string message;  // before the errno
        int err;              // 0: whatever this kernel (or emulator) answers to an unknown request
    };
    for (const Case &c : std::vector<Case>{
             {"missing node", "/dev/mtd9", 32, "fail to open mtd device, errno = ", ENOENT},
             // 32 bytes are accepted; the request fails on a node that is no MTD device.
             {"not an MTD device, 32 bytes", "/dev/null", 32, "fail to get mtd size, errno = ", 0},
             {"not an MTD device, 40 bytes", "/dev/zero", 40, "fail to get mtd size, errno = ", 0},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> buf(48, 0xA5);
        EXPECT_EQ(QIRAMTDGetDeviceInfo(c.path, buf.data(), c.size), -1);
        std::vector<unsigned char> expected(48, 0xA5);
        std::fill(expected.begin(), expected.begin() + c.size, 0);
        EXPECT_EQ(buf, expected) << "the buffer is zeroed over its whole size, and only there";
        std::string line = OneLine();
        ASSERT_EQ(line.substr(0, c.message.size()), c.message) << line;
        int err = atoi(line.c_str() + c.message.size());
        if (c.err != 0)
            EXPECT_EQ(err, c.err) << line;
        else
            EXPECT_GT(err, 0) << line;
    }
}

}  // namespace boot_mtd_test
