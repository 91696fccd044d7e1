// Volume paths: their kind and number, and the root of a volume or share.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "qlibc_err.h"
#include "qlibc_fs.h"
#include "sandbox.h"
#include "syslog_capture.h"

namespace fs_volume_test {

namespace {

// result, number and type are what VolumePathParse must give. -1 means the field keeps the value
// the test set.
struct ParseCase {
    const char *path;
    int result;
    int number;
    int type;
};

// The number runs from the prefix up to a '/' or the end of the path. Any other character after
// it, as in "/volume1a", "/volumes" or "/volume-1", makes the path unsupported, and a path without
// a leading '/' is unsupported too. "/volume" alone gives number 0.
const ParseCase kParseCases[] = {
    {"/volume1/share", 1, 1, VOLUME_TYPE_INTERNAL},
    {"/volume1", 1, 1, VOLUME_TYPE_INTERNAL},
    {"/volume", 1, 0, VOLUME_TYPE_INTERNAL},
    {"/volume12/", 1, 12, VOLUME_TYPE_INTERNAL},
    {"/volumeX3", 1, 3, VOLUME_TYPE_X},
    {"/volumeX3/a/b", 1, 3, VOLUME_TYPE_X},
    {"/volumeUSB2/usbshare1", 1, 2, VOLUME_TYPE_USB},
    {"/volumeUSBx", 1, 0, VOLUME_TYPE_USB},  // no test after the USB prefix
    {"/volumeSATA1/satashare", 1, 1, VOLUME_TYPE_SATA},
    {"/volumeGluster7", 1, 7, VOLUME_TYPE_GLUSTER},
    {"/volumes", 0, -1, -1},
    {"/volume1a", 0, -1, -1},
    {"/volumeXa", 0, -1, -1},
    {"/volume-1", 0, -1, -1},
    {"/home", 0, -1, -1},
    {"volume1", 0, -1, -1},
    {"", 0, -1, -1},
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << '"' << c.path << '"';
}

class VolumePathParseCase : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VolumePathParseCase, GivesTypeAndNumberOrLeavesRecordAlone)
{
    const ParseCase &c = GetParam();
    // Both fields start at -1, so the test can see that a rejected path leaves the record alone.
    VOLUME_PATH_INFO info{-1, -1};
    EXPECT_EQ(VolumePathParse(c.path, &info), c.result) << c.path;
    EXPECT_EQ(info.number, c.number) << c.path;
    EXPECT_EQ(info.type, c.type) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Paths, VolumePathParseCase, ::testing::ValuesIn(kParseCases));

struct RootCase {
    const char *path;
    int result;
    const char *root;
    int type;
};

// An internal root keeps a ".snap_" suffix. A USB or SATA root includes the share component, which
// must begin with usbshare or satashare; "/volumeSATA" needs no number. Rejected paths return -1
// with the root left empty and the type left at -1.
const RootCase kRootCases[] = {
    {"/volume2.snap_5/x", 0, "/volume2.snap_5", VOLUME_TYPE_INTERNAL},
    {"/volume1/share/dir", 0, "/volume1", VOLUME_TYPE_INTERNAL},
    {"/volume1", 0, "/volume1", VOLUME_TYPE_INTERNAL},
    {"/volumeGluster3/x", 0, "/volumeGluster3", VOLUME_TYPE_GLUSTER},
    {"/volumeX4/x", 0, "/volumeX4", VOLUME_TYPE_X},
    {"/volumeUSB1/usbshare1-2/x", 0, "/volumeUSB1/usbshare1-2", VOLUME_TYPE_USB},
    {"/volumeUSB1/usbshare/x", 0, "/volumeUSB1/usbshare", VOLUME_TYPE_USB},
    {"/volumeUSB1/usbshare", 0, "/volumeUSB1/usbshare", VOLUME_TYPE_USB},
    {"/volumeUSB1/other/x", -1, "", -1},
    {"/volumeSATA2/satashare3-4/x", 0, "/volumeSATA2/satashare3-4", VOLUME_TYPE_SATA},
    {"/volumeSATA2/satashare/x", 0, "/volumeSATA2/satashare", VOLUME_TYPE_SATA},
    {"/volumeSATA/satashare5-6/x", 0, "/volumeSATA/satashare5-6", VOLUME_TYPE_SATA},
    {"/volumeSATA/satashare", 0, "/volumeSATA/satashare", VOLUME_TYPE_SATA},
    {"/volumeSATA/other", -1, "", -1},
    {"/home/x", -1, "", -1},
};

void PrintTo(const RootCase &c, std::ostream *os)
{
    *os << '"' << c.path << '"';
}

class VolumePathRootCase : public ::testing::TestWithParam<RootCase> {};

TEST_P(VolumePathRootCase, GivesRootAndType)
{
    const RootCase &c = GetParam();
    // The record is zeroed so szRoot reads as "", and type is set to -1 so a failure can be seen
    // to leave it alone.
    VOLUME_ROOT_INFO info{};
    info.type = -1;
    EXPECT_EQ(VolumePathRootGet(c.path, &info), c.result) << c.path;
    EXPECT_STREQ(info.szRoot, c.root) << c.path;
    EXPECT_EQ(info.type, c.type) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Paths, VolumePathRootCase, ::testing::ValuesIn(kRootCases));

TEST(VolumePathRoot, ShareNameLongerThanScanBufferIsReadSafely)
{
    // The share component is scanned into a fixed buffer: a longer one must
    // neither overflow it nor be taken for the share.
    std::string path = "/volumeUSB1/" + std::string(5000, 'u') + "/x";
    VOLUME_ROOT_INFO info{};
    // Both the USB and the SATA forms go through the share scan, so each gets an oversized share
    // name.
    EXPECT_EQ(VolumePathRootGet(path.c_str(), &info), -1);
    path = "/volumeSATA1/" + std::string(5000, 's') + "/x";
    EXPECT_EQ(VolumePathRootGet(path.c_str(), &info), -1);
}

TEST(VolumePath, MissingArgumentsAreBadParameters)
{
    VOLUME_PATH_INFO pathInfo{};
    VOLUME_ROOT_INFO rootInfo{};
    // Clearing before each call makes sure the code read back comes from that call alone.
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathParse(nullptr, &pathInfo), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(QLIBCErrFileGet(), "volume_path_parse");
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathRootGet(nullptr, &rootInfo), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    // A null path given to VolumePathRootGet is recorded under the same file tag as
    // VolumePathParse.
    EXPECT_STREQ(QLIBCErrFileGet(), "volume_path_parse");
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathRootGet("/volume1/x", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
}

// An unsupported path is a normal result, not an error: neither function writes the error record
// for it.
TEST(VolumePath, RecognisedPathsRecordNothing)
{
    VOLUME_PATH_INFO pathInfo{};
    VOLUME_ROOT_INFO rootInfo{};
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathParse("/volume1", &pathInfo), 1);
    EXPECT_EQ(VolumePathParse("/home", &pathInfo), 0);
    EXPECT_EQ(VolumePathRootGet("/volume1/x", &rootInfo), 0);
    EXPECT_EQ(VolumePathRootGet("/home", &rootInfo), -1);
    EXPECT_EQ(QLIBCErrGet(), 0);
}

TEST(VolumePath, UnsupportedPathIsADebugMessage)
{
    std::string err;
    // The sandbox lets syslog be captured, so the debug lines can be read back.
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    SyslogCapture log;
    ASSERT_TRUE(log.Start(&err)) << err;
    VOLUME_PATH_INFO info{};
    EXPECT_EQ(VolumePathParse("/home", &info), 0);
    EXPECT_EQ(VolumePathParse("/volume1a", &info), 0);
    EXPECT_EQ(VolumePathParse("/volume1", &info), 1);
    std::vector<SyslogCapture::Entry> got = log.Take();
    // Only the two unsupported paths log anything, in the order of the calls; the recognised path
    // logs nothing.
    ASSERT_EQ(got.size(), 2u);
    for (const auto &e : got) {
        EXPECT_EQ(e.priority, LOG_DEBUG);
        EXPECT_EQ(e.text.rfind("volume_path_parse:", 0), 0u) << e.text;
    }
    EXPECT_NE(got[0].text.find(" NOT supported volume path: /home"), std::string::npos);
    EXPECT_NE(got[1].text.find(" NOT supported volume path: /volume1a"), std::string::npos);
}

}  // namespace

}  // namespace fs_volume_test
