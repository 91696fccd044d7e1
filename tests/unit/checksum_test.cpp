// The checksum-file verifier, in the private tree with the appliance's cksum
// stood in for: whole checksum files and their result codes, the sample
// rules, the words of the output file, and what runs for each entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "cksum_stand_in.h"
#include "files.h"
#include "private_tree.h"
#include "qlibc_checksum.h"
#include "qlibc_err.h"

namespace checksum_test {

namespace {

const char kDir[] = "/tmp/bootmnt";

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The private tree with the stand-in cksum and a directory of every kind of
// entry:
//   ten   "0123456789"        two   "AB"       empty  no bytes
//   blk   a block device      chr   a character device
//   fifo  a FIFO              link  a symbolic link to "ten" (length 3)
class ChecksumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(tree_.Enter({.cksum = true}));
        ASSERT_EQ(mkdir(kDir, 0755), 0);
        files::Write(Path("ten"), "0123456789");
        files::Write(Path("two"), "AB");
        files::Write(Path("empty"), "");
        ASSERT_EQ(mknod(Path("blk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
        ASSERT_EQ(mknod(Path("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink("ten", Path("link").c_str()), 0);
    }

    static std::string Path(const std::string &name) { return std::string(kDir) + "/" + name; }

    // What the stand-in prints first for a file: its CRC word.
    static std::string Crc(const std::string &path)
    {
        std::string cmd = "/usr/bin/cksum -o 3 '" + path + "'";
        FILE *p = popen(cmd.c_str(), "r");
        char word[64] = "";
        if (p == nullptr || fscanf(p, "%63s", word) != 1)
            word[0] = '\0';
        if (p != nullptr)
            pclose(p);
        return word;
    }

    // `text` with "{name}" replaced by the CRC of that file of the directory.
    static std::string Fill(std::string text)
    {
        for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open)) {
            size_t close = text.find('}', open);
            std::string crc = Crc(Path(text.substr(open + 1, close - open - 1)));
            text.replace(open, close - open + 1, crc);
            open += crc.size();
        }
        return text;
    }

    static void WriteChecksumFile(const std::string &text) { files::Write(Path("checksum.qira"), text); }

    PrivateTree tree_;
};

// Every kind of entry, each matching, with sample positions that need no
// moving (two), a move back (ten: position 9 reads bytes 5 to 8) and any
// offset for the fixed kinds.
const char kAllEntries[] = "{ten} 10 ten 19 218\n"
                           "{two} 2 two 2 131\n"
                           "{empty} 0 empty 0 2767\n"
                           "0 0 blk 7 2552\n"
                           "0 0 chr 0 1814\n"
                           "0 0 fifo -5 1824\n"
                           "0 3 link 8 5\n";
// sizes 10+2+3, offsets 19+2+7-5+8, sums 218+131+2767+2552+1814+1824+5
const char kAllSummary[] = "# Qiracksum 15 31 9311\n";

struct FileCase {
    const char *name;
    std::string text;  // the checksum file; "{name}" stands for that file's CRC
    int nonStrict;     // result without and with strict mode
    int strict;
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kAll = kAllEntries;
const std::string kTen = "{ten} 10 ten 19 218\n";
const std::string kTenSummary = "# Qiracksum 10 19 218\n";
constexpr int kMismatch = QLIBC_ERR_CHECKSUM_MISMATCH;

const FileCase kFileCases[] = {
    {"EveryKindWithSummary", kAll + kAllSummary, 0, 0},
    {"EveryKindWithoutSummary", kAll, 0, kMismatch},
    {"SummaryTagWithoutBlank", kTen + "#Qiracksum 10 19 218\n", 0, 0},
    {"BlanksAndTabsBetweenFields", "  \t{ten}\t10  ten 19\t218 and more\n" + kTenSummary, 0, 0},
    {"NumbersReadAsAtolDoes", "{ten} 10 ten +019x 0218junk\n# Qiracksum 10 19 218\n", 0, 0},
    {"LinesAfterSummaryNeverRead", kTen + kTenSummary + "\n# anything\nnot even fields\n", 0, 0},
    {"LastLineWithoutLineEnd", "{ten} 10 ten 19 218", 0, kMismatch},
    {"EmptyFile", "", kMismatch, kMismatch},
    {"OnlySummary", "# Qiracksum 0 0 0\n", kMismatch, kMismatch},
    {"EmptyLineBeforeSummary", kTen + "\n" + kTenSummary, kMismatch, kMismatch},
    {"LineStartingWithNul", kTen + std::string("\0x\n", 3) + kTenSummary, kMismatch, kMismatch},
    {"CommentLine", "# made by hand\n" + kTen + kTenSummary, kMismatch, kMismatch},
    {"SummaryWrongSizeTotal", kTen + "# Qiracksum 11 19 218\n", kMismatch, kMismatch},
    {"SummaryWrongOffsetTotal", kTen + "# Qiracksum 10 18 218\n", kMismatch, kMismatch},
    {"SummaryWrongSumTotal", kTen + "# Qiracksum 10 19 219\n", kMismatch, kMismatch},
    {"SummaryMissingTotal", kTen + "# Qiracksum 10 19\n", kMismatch, kMismatch},
    {"EntryMissingField", "{ten} 10 ten 19\n", kMismatch, kMismatch},
    {"WrongCrc", "123 10 ten 19 218\n", kMismatch, kMismatch},
    {"SizeEqualAsNumberNotAsText", "{ten} 010 ten 19 218\n", kMismatch, kMismatch},
    {"WrongSampleSum", "{ten} 10 ten 19 217\n", kMismatch, kMismatch},
    {"BlockDeviceWithCharDeviceSum", "0 0 blk 7 1814\n", kMismatch, kMismatch},
    {"DeviceWithCrc", "1 0 chr 0 1814\n", kMismatch, kMismatch},
    {"LinkWithOtherLength", "0 4 link 8 5\n", kMismatch, kMismatch},
    {"EmptyFileWithOtherSum", "{empty} 0 empty 0 0\n", kMismatch, kMismatch},
    {"FirstMismatchEndsBeforeLaterEntries", "{ten} 10 ten 19 0\n0 0 nothing 0 0\n", kMismatch, kMismatch},
    {"OffsetBelowSize", "{ten} 10 ten 0 198\n", QLIBC_ERR_CHECKSUM_OFFSET, QLIBC_ERR_CHECKSUM_OFFSET},
    {"SampleBeyondEnd", "{ten} 10 ten 1000 0\n", QLIBC_ERR_READ_FAILED, QLIBC_ERR_READ_FAILED},
    {"FileGone", kTen + "0 0 gone 0 0\n", QLIBC_ERR_STAT_FAILED, QLIBC_ERR_STAT_FAILED},
    {"AbsoluteName", "{ten} 10 /tmp/bootmnt/ten 19 218\n", kMismatch, kMismatch},
    {"DotDotComponent", "{ten} 10 ../bootmnt/ten 19 218\n", kMismatch, kMismatch},
    {"DotDotInside", "{ten} 10 x/../ten 19 218\n", kMismatch, kMismatch},
};

class ChecksumFileCase : public ChecksumTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ChecksumFileCase, ResultInBothModesRecordsNothing)
{
    const FileCase &c = GetParam();
    WriteChecksumFile(Fill(c.text));
    QLIBCErrSet(0x1234, "elsewhere", 7);
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), c.nonStrict);
    EXPECT_EQ(ChecksumFileVerify(kDir, 1), c.strict);
    EXPECT_EQ(ChecksumDirVerify(kDir), c.nonStrict);
    EXPECT_EQ(QLIBCErrGet(), 0x1234) << "the verifier leaves the error state alone";
    EXPECT_STREQ(QLIBCErrFileGet(), "elsewhere");
    EXPECT_EQ(QLIBCErrLineGet(), 7);
}

INSTANTIATE_TEST_SUITE_P(Files, ChecksumFileCase, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

TEST_F(ChecksumTest, DirectoryArguments)
{
    EXPECT_EQ(ChecksumDirVerify(nullptr), QLIBC_ERR_CHECKSUM_PARAMETER);
    EXPECT_EQ(ChecksumDirVerify(""), QLIBC_ERR_CHECKSUM_PARAMETER);
    // No checksum file in the directory.
    EXPECT_EQ(ChecksumDirVerify(kDir), QLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(ChecksumFileVerify(kDir, 1), QLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(ChecksumDirVerify("/tmp/none"), QLIBC_ERR_OPEN_FAILED);
}

// A line is read in pieces of 511 characters: an entry of exactly 511
// characters with its line end fits, one character more leaves the line end
// alone as an empty line.
TEST_F(ChecksumTest, LongLinesComeInPieces)
{
    std::string entry = Fill("{ten} 10 ten 19 218");
    std::string fits = entry + std::string(510 - entry.size(), ' ') + "\n";
    std::string over = entry + std::string(511 - entry.size(), ' ') + "\n";
    ASSERT_EQ(fits.size(), 511u);
    WriteChecksumFile(fits + kTenSummary);
    EXPECT_EQ(ChecksumFileVerify(kDir, 1), 0);
    WriteChecksumFile(over + kTenSummary);
    EXPECT_EQ(ChecksumFileVerify(kDir, 1), kMismatch);
}

// Each regular or empty file is read by cksum once, with the path as one
// argument; devices, FIFOs and links run no cksum.
TEST_F(ChecksumTest, CksumRunsOncePerFileWithPathAsArgument)
{
    WriteChecksumFile(Fill(kAll + kAllSummary));
    ASSERT_EQ(ChecksumFileVerify(kDir, 1), 0);
    std::vector<std::vector<std::string>> calls = cksum_stand_in::Calls();
    // The first three calls are Fill()'s own.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3], (std::vector<std::string>{"-o", "3", Path("ten")}));
    EXPECT_EQ(calls[4], (std::vector<std::string>{"-o", "3", Path("two")}));
    EXPECT_EQ(calls[5], (std::vector<std::string>{"-o", "3", Path("empty")}));
    // The output file stays, with the words of the last entry (the link).
    EXPECT_EQ(files::Read(QLIBC_CHECKSUM_TMP_PATH), "0 3\n");
}

// Names come from the patch: shell syntax in them is a file name, nothing
// more, and names that leave the directory are refused before anything runs.
TEST_F(ChecksumTest, NamesRunNothing)
{
    const std::vector<std::string> names = {"a;touch${IFS}ran", "$(touch${IFS}ran)", "`touch${IFS}ran`",
                                            "b|touch${IFS}ran", "c&&touch${IFS}ran>x"};
    std::string text;
    for (const std::string &name : names) {
        files::Write(Path(name), "0123456789");
        text += Fill("{ten}") + " 10 " + name + " 19 218\n";
    }
    WriteChecksumFile(text);
    size_t before = cksum_stand_in::Calls().size();
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), 0);
    EXPECT_FALSE(Exists("/ran"));
    EXPECT_FALSE(Exists("/x"));
    std::vector<std::vector<std::string>> calls = cksum_stand_in::Calls();
    ASSERT_EQ(calls.size(), before + names.size());
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(calls[before + i], (std::vector<std::string>{"-o", "3", Path(names[i])}));

    // A file outside the directory that the names would reach.
    files::Write("/tmp/outside", "0123456789");
    for (const char *name : {"../outside", "/tmp/outside", "./../outside", "sub/../../outside", ".."}) {
        WriteChecksumFile(Fill("{ten} 10 ") + name + " 19 218\n");
        before = cksum_stand_in::Calls().size();
        EXPECT_EQ(ChecksumFileVerify(kDir, 0), kMismatch) << name;
        EXPECT_EQ(cksum_stand_in::Calls().size(), before) << name;
    }
}

// Paths are built in 256-byte buffers: a path of 255 characters is used, a
// longer one is refused rather than cut to the name of another file.
TEST_F(ChecksumTest, PathThatDoesNotFitIsRefusedNotCut)
{
    const std::string fits(255 - strlen(kDir) - 1, 'n');
    files::Write(Path(fits), "0123456789");
    WriteChecksumFile(Fill("{ten} 10 ") + fits + " 19 218\n");
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), 0);
    // Cut at 255 characters, this name would be the file above.
    WriteChecksumFile(Fill("{ten} 10 ") + fits + "x 19 218\n");
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), kMismatch);

    // The checksum file's own path: a directory whose path would be cut
    // before the file's name.
    std::string deep = "/tmp/" + std::string(240, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    EXPECT_EQ(ChecksumFileVerify(deep.c_str(), 0), kMismatch);
}

// "/tmp/cksum.tmp" lies in world-writable /tmp: a symbolic link planted
// there is replaced, not written through, and the file stays afterwards.
TEST_F(ChecksumTest, PlantedLinkAtOutputFileIsNotFollowed)
{
    files::Write("/tmp/victim", "precious\n");
    for (const char *target : {"/tmp/victim", "/tmp/created-through-link"}) {
        unlink(QLIBC_CHECKSUM_TMP_PATH);
        ASSERT_EQ(symlink(target, QLIBC_CHECKSUM_TMP_PATH), 0);
        WriteChecksumFile(Fill(kTen + kTenSummary));
        EXPECT_EQ(ChecksumFileVerify(kDir, 1), 0);
        struct stat st;
        ASSERT_EQ(lstat(QLIBC_CHECKSUM_TMP_PATH, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(files::Read(QLIBC_CHECKSUM_TMP_PATH), Fill("{ten} 10 ") + Path("ten") + "\n");
    }
    EXPECT_EQ(files::Read("/tmp/victim"), "precious\n");
    EXPECT_FALSE(Exists("/tmp/created-through-link"));
}

TEST_F(ChecksumTest, FailingCommandGivesSystemCallCode)
{
    WriteChecksumFile(Fill(kTen));
    // cksum fails.
    files::Write("/usr/bin/cksum", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), QLIBC_ERR_SYSTEM_CALL);
    // cksum is absent.
    ASSERT_EQ(unlink("/usr/bin/cksum"), 0);
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), QLIBC_ERR_SYSTEM_CALL);
    // The output file cannot be made: a directory holds its name.
    unlink(QLIBC_CHECKSUM_TMP_PATH);
    ASSERT_EQ(mkdir(QLIBC_CHECKSUM_TMP_PATH, 0755), 0);
    WriteChecksumFile("0 0 fifo 0 1824\n");
    EXPECT_EQ(ChecksumFileVerify(kDir, 0), QLIBC_ERR_SYSTEM_CALL);
}

// ---- ChecksumSampleGet -------------------------------------------------------

struct SampleCase {
    const char *name;
    int offset;
    int code;
    int size;
    int sum;
};

TEST_F(ChecksumTest, SamplePositionsAndFixedValues)
{
    // '0' is 48: bytes k to k+3 of "0123456789" add up to 198 + 4k.
    const SampleCase cases[] = {
        {"ten", 10, 0, 10, 198},  // position 0
        {"ten", 16, 0, 10, 222},  // position 6: bytes 6 to 9 fit
        {"ten", 17, 0, 10, 210},  // position 7 would run past the end: back by 4 to 3
        {"ten", 19, 0, 10, 218},  // position 9: back to 5
        {"ten", 0, QLIBC_ERR_CHECKSUM_OFFSET, 0, 0},
        {"ten", 9, QLIBC_ERR_CHECKSUM_OFFSET, 0, 0},
        {"ten", 1000, QLIBC_ERR_READ_FAILED, 0, 0},
        // A file shorter than four bytes is read whole from its start.
        {"two", 2, 0, 2, 131},
        {"two", 3, 0, 2, 131},
        {"two", 5, 0, 2, 131},
        {"empty", 0, 0, 0, 2767},
        {"empty", -1, 0, 0, 2767},
        {"blk", 12345, 0, 0, 2552},
        {"chr", -1, 0, 0, 1814},
        {"fifo", 0, 0, 0, 1824},
        // A link: its length, and the position as its sum.
        {"link", 3, 0, 3, 0},
        {"link", 8, 0, 3, 5},
        {"link", 2, QLIBC_ERR_CHECKSUM_OFFSET, 0, 0},
        {"gone", 0, QLIBC_ERR_STAT_FAILED, 0, 0},
    };
    for (const SampleCase &c : cases) {
        int size = -7, sum = -7;
        EXPECT_EQ(ChecksumSampleGet(Path(c.name).c_str(), c.offset, &size, &sum), c.code) << c.name << " " << c.offset;
        if (c.code == 0) {
            EXPECT_EQ(size, c.size) << c.name << " " << c.offset;
            EXPECT_EQ(sum, c.sum) << c.name << " " << c.offset;
        }
    }
}

TEST_F(ChecksumTest, NegativeOffsetDrawsPositionInsideFile)
{
    // Any position of this file gives the same four bytes; any position of
    // "0123456789", after the move back, one of the sums 198 to 222 in steps
    // of 4.
    files::Write(Path("same"), std::string(100, 'z'));
    for (int i = 0; i < 50; i++) {
        int size = 0, sum = 0;
        ASSERT_EQ(ChecksumSampleGet(Path("same").c_str(), -1, &size, &sum), 0);
        EXPECT_EQ(size, 100);
        EXPECT_EQ(sum, 4 * 'z');
        ASSERT_EQ(ChecksumSampleGet(Path("ten").c_str(), -100, &size, &sum), 0);
        EXPECT_TRUE(sum >= 198 && sum <= 222 && (sum - 198) % 4 == 0) << sum;
    }
}

// Sizes are 32-bit numbers in the checksum file: larger files cannot match
// any entry, and a size whose low 32 bits are 0 must not divide by zero.
TEST_F(ChecksumTest, FilesBeyondThirtyTwoBitSizes)
{
    for (off_t size : {off_t(1) << 32, (off_t(1) << 31), (off_t(1) << 32) + 10}) {
        int fd = open(Path("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        int nSize = -7, nSum = -7;
        EXPECT_EQ(ChecksumSampleGet(Path("big").c_str(), -1, &nSize, &nSum), kMismatch) << size;
        EXPECT_EQ(ChecksumSampleGet(Path("big").c_str(), 20, &nSize, &nSum), kMismatch) << size;
    }
    int nSize = 0, nSum = 0;
    ASSERT_EQ(truncate(Path("big").c_str(), (off_t(1) << 31) - 1), 0);
    EXPECT_EQ(ChecksumSampleGet(Path("big").c_str(), -1, &nSize, &nSum), 0);
    EXPECT_EQ(nSize, INT32_MAX);
    EXPECT_EQ(nSum, 0);
}

// ---- ChecksumResultMatch -------------------------------------------------------

TEST_F(ChecksumTest, ResultMatchReadsFirstTwoWords)
{
    struct Case {
        const char *output;
        const char *crc;
        const char *size;
        int code;
    } cases[] = {
        {"3543892132 10 /tmp/bootmnt/ten\n", "3543892132", "10", 0},
        {" \t3543892132\t 10\n", "3543892132", "10", 0},
        {"3543892132 10", "3543892132", "10", 0},
        {"0 0\n", "0", "0", 0},
        {"3543892132 10 name\n", "3543892133", "10", kMismatch},
        {"3543892132 10 name\n", "3543892132", "010", kMismatch},
        {"3543892132 10 name\n", "354389213", "10", kMismatch},
        {"3543892132\n10\n", "3543892132", "10", kMismatch},
        {"\n3543892132 10\n", "3543892132", "10", kMismatch},
        {"", "3543892132", "10", kMismatch},
    };
    for (const Case &c : cases) {
        files::Write(QLIBC_CHECKSUM_TMP_PATH, c.output);
        EXPECT_EQ(ChecksumResultMatch(c.crc, c.size), c.code) << c.output << "|" << c.crc << "|" << c.size;
    }

    unlink(QLIBC_CHECKSUM_TMP_PATH);
    EXPECT_EQ(ChecksumResultMatch("0", "0"), QLIBC_ERR_OPEN_FAILED);
    // A planted link is not read through, whatever it points to.
    files::Write("/tmp/forged", "0 0\n");
    ASSERT_EQ(symlink("/tmp/forged", QLIBC_CHECKSUM_TMP_PATH), 0);
    EXPECT_EQ(ChecksumResultMatch("0", "0"), QLIBC_ERR_OPEN_FAILED);
}

}  // namespace

}  // namespace checksum_test
