// Reading key=value files, the line matcher, the trimmer and the token splitter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "files.h"
#include "qlibc_err.h"
#include "qlibc_keyvalue.h"
#include "test_util.h"

namespace keyvalue_read_test {

namespace {

// One row of the parameterised table: the file text written verbatim, the key looked up, the flags
// and buffer size passed, and what the call must return, leave in the buffer and record.
struct ReadCase {
    const char *name;
    std::string content;
    const char *key;
    // Cases with 1 pick the last matching line; OtherFlagBitsIgnored passes 2 and expects the
    // first-match result, so only that low bit changes the outcome.
    int flags;
    int size;  // buffer size handed over; 0 with a null buffer
    // Expected return: the value length plus one for its NUL when found ("value" gives 6, the
    // empty value gives 1), 0 when the key is not found, -1 on failure.
    int result;
    const char *value;  // buffer after the call (only when result > 0)
    int errCode;        // code recorded, or 0 when nothing may be recorded
};

// gtest calls this to print a parameter, so a failure shows only the case name instead of the raw
// file bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class KeyValueRead : public ::testing::TestWithParam<ReadCase> {};

// Each case gets its own directory, so no file from another case can be read by mistake.
TEST_P(KeyValueRead, GivesValueLengthAndRecord)
{
    const ReadCase &c = GetParam();
    TempDir dir;
    std::string path = dir.path("conf");
    files::Write(path, c.content);

    // The buffer is filled with 'Z' and terminated so it reads as a 63-byte string; comparing it
    // with `before` afterwards catches any write made on a failure or a length-only call.
    char buf[64];
    memset(buf, 'Z', sizeof(buf));
    buf[sizeof(buf) - 1] = '\0';
    const std::string before(buf);
    // A size of 0 passes a null buffer, which asks only for the length: LengthOnly expects 8 for
    // "1234567", seven bytes plus the NUL.
    char *pBuf = c.size == 0 ? nullptr : buf;

    // Clearing the code first means a code left by an earlier call cannot satisfy the check, and
    // an errCode of 0 then proves nothing was recorded.
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCFileGetKeyValue(path.c_str(), c.key, pBuf, c.size, c.flags), c.result);
    EXPECT_EQ(QLIBCErrGet(), c.errCode);
    if (c.errCode != 0) {
        // The failing routine is recorded by name next to the code.
        EXPECT_STREQ(QLIBCErrFileGet(), "file_get_key_value");
    }
    if (c.result > 0 && pBuf != nullptr) {
        EXPECT_STREQ(buf, c.value);
    } else {
        EXPECT_EQ(std::string(buf), before) << "buffer must stay unchanged";
    }
}

// 5000 bytes; the long-value cases expect 5001, the length plus the NUL, and LongLinesBeforeKey
// checks that such lines before the key do not hide it.
const std::string kLong(5000, 'x');

// Among the rows: "key=" with nothing after it counts as having no value, but "key=" followed by
// blanks gives the empty value (result 1). With flags 0 the first matching line decides even when
// it has no value. With flag 1, lines without a value do not replace an earlier value.
// ValueFitsExactly and ValueOneTooLong trace the size limit: "1234567" needs 8 bytes, so size 8
// succeeds and size 7 returns -1 with the buffer untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValueRead,
    ::testing::Values(
        ReadCase{"Plain", "a=1\nkey=value\n", "key", 0, 64, 6, "value", 0},
        ReadCase{"HashComment", "#key=x\nkey=y\n", "key", 0, 64, 2, "y", 0},
        ReadCase{"SemicolonComment", ";key=x\n", "key", 0, 64, 0, nullptr, QLIBC_ERR_NOT_FOUND},
        ReadCase{"CommentOnlyInFirstByte", " #key=x\n", "#key", 0, 64, 2, "x", 0},
        ReadCase{"FirstMatchWithoutValueDecides", "key=\nkey=x\n", "key", 0, 64, 0, nullptr, QLIBC_ERR_NOT_FOUND},
        ReadCase{"LastMatchSkipsLineWithoutValue", "key=\nkey=x\n", "key", 1, 64, 2, "x", 0},
        ReadCase{"FirstOfDuplicates", "key=a\nkey=bb\n", "key", 0, 64, 2, "a", 0},
        ReadCase{"LastOfDuplicates", "key=a\nkey=bb\n", "key", 1, 64, 3, "bb", 0},
        ReadCase{"LastMatchKeepsValueOverLaterEmptyLine", "key=bb\nkey=\nkey\n", "key", 1, 64, 3, "bb", 0},
        ReadCase{"OtherFlagBitsIgnored", "key=a\nkey=bb\n", "key", 2, 64, 2, "a", 0},
        ReadCase{"BlankValueIsEmpty", "key=  \t\n", "key", 0, 64, 1, "", 0},
        ReadCase{"KeyAloneHasNoValue", "key\n", "key", 0, 64, 0, nullptr, QLIBC_ERR_NOT_FOUND},
        ReadCase{"BlanksAndQuotes", "  key \t= \"a=b\"  \n", "key", 0, 64, 4, "a=b", 0},
        ReadCase{"QuotedKey", "\"key\"=v\n", "key", 0, 64, 2, "v", 0},
        ReadCase{"LeadingEqualsSkipped", "==key=v\n", "key", 0, 64, 2, "v", 0},
        ReadCase{"ValueKeepsEquals", "key=a=b=c\n", "key", 0, 64, 6, "a=b=c", 0},
        ReadCase{"QuotesKeepInnerBlanks", "key=\" x \"\n", "key", 0, 64, 4, " x ", 0},
        ReadCase{"LoneQuoteStays", "key=\"\n", "key", 0, 64, 2, "\"", 0},
        ReadCase{"CrLfLineEnd", "key=\tv\r\n", "key", 0, 64, 2, "v", 0},
        ReadCase{"LastLineWithoutLineEnd", "a=1\nkey=v", "key", 0, 64, 2, "v", 0},
        ReadCase{"CaseMatters", "Key=v\n", "key", 0, 64, 0, nullptr, QLIBC_ERR_NOT_FOUND},
        ReadCase{"NoPrefixMatch", "keyx=1\nkey=2\n", "key", 0, 64, 2, "2", 0},
        ReadCase{"KeyAbsent", "other=1\n", "key", 0, 64, 0, nullptr, QLIBC_ERR_NOT_FOUND},
        ReadCase{"EmptyFile", "", "key", 0, 64, 0, nullptr, QLIBC_ERR_NOT_FOUND},
        ReadCase{"LongLinesBeforeKey", "a=" + kLong + "\n" + kLong + "\nkey=v\n", "key", 0, 64, 2, "v", 0},
        ReadCase{"ValueFitsExactly", "key=1234567\n", "key", 0, 8, 8, "1234567", 0},
        ReadCase{"ValueOneTooLong", "key=1234567\n", "key", 0, 7, -1, nullptr, QLIBC_ERR_BUFFER_TOO_SMALL},
        ReadCase{"LengthOnly", "key=1234567\n", "key", 0, 0, 8, nullptr, 0},
        ReadCase{"LongValueTooLong", "key=" + kLong + "\n", "key", 0, 64, -1, nullptr, QLIBC_ERR_BUFFER_TOO_SMALL},
        ReadCase{"LongValueLengthOnly", "key=" + kLong + "\n", "key", 0, 0, 5001, nullptr, 0}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// Each row must return -1, record its code and name the reader as the failing routine. Flags of -1
// count as a bad parameter, and a null buffer is refused when its size is not 0.
TEST(KeyValueReadErrors, BadArgumentsMissingFileAndReadError)
{
    TempDir dir;
    std::string path = dir.path("conf");
    std::string missing = dir.path("missing");
    files::Write(path, "key=v\n");
    char buf[8];

    struct Case {
        const char *path;
        const char *key;
        char *buf;
        int size;
        int flags;
        int code;
    } cases[] = {
        {path.c_str(), nullptr, buf, 8, 0, QLIBC_ERR_BAD_PARAMETER},
        {nullptr, "key", buf, 8, 0, QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "key", buf, 8, -1, QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "key", nullptr, 8, 0, QLIBC_ERR_BAD_PARAMETER},
        {missing.c_str(), "key", buf, 8, 0, QLIBC_ERR_OPEN_FAILED},
        // A directory opens but cannot be read: that is a failure, not an
        // absent key.
        {dir.root().c_str(), "key", buf, 8, 0, QLIBC_ERR_READ_FAILED},
    };
    // The expected code is streamed into the return check so a failing row can be told apart.
    for (const Case &c : cases) {
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCFileGetKeyValue(c.path, c.key, c.buf, c.size, c.flags), -1) << c.code;
        EXPECT_EQ(QLIBCErrGet(), c.code);
        EXPECT_STREQ(QLIBCErrFileGet(), "file_get_key_value");
    }
}

// The line buffer is changed: it ends at its first '=' byte, while the key is compared after
// leading '=' signs, blanks and quotes are set aside. For example "==key=v=w" matches yet reads as
// empty afterwards, and "  key = v" keeps its blanks as "  key ". Lines starting with '#' or ';'
// are left whole and never match.
TEST(LineKeyMatch, MatchesTrimmedKeyAndCutsLineAtEquals)
{
    struct Case {
        const char *line;
        const char *key;
        int result;
        const char *lineAfter;
    } cases[] = {
        {"  key = v", "key", 1, "  key "}, {"==key=v=w", "key", 1, ""},    {"\"key\"=v", "key", 1, "\"key\""},
        {"key", "key", 1, "key"},          {"#key=v", "key", 0, "#key=v"}, {";key=v", "key", 0, ";key=v"},
        {"keys=v", "key", 0, "keys"},      {"===", "key", 0, ""},          {"", "", 0, ""},
    };
    for (const Case &c : cases) {
        // Copied into a std::string because the call writes into the line, and a string literal
        // may not be written.
        std::string line = c.line;
        EXPECT_EQ(QLIBCFileLineKeyMatch(line.data(), c.key), c.result) << c.line;
        EXPECT_STREQ(line.c_str(), c.lineAfter) << c.line;
    }

    // A null line or a null key returns 0, the same as no match, so only the recorded code tells
    // the two apart.
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    char line[] = "k=v";
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCFileLineKeyMatch(line, nullptr), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(QLIBCErrFileGet(), "file_line_key_match");
}

// Trimming removes tab, LF, CR and space from both ends, then one pair of quotes only when the
// text both starts and ends with one; "\"\"a\"\"" loses just the outer pair. The return value is
// the trimmed length.
TEST(StrTrimSpace, TrimsBlanksThenOnePairOfQuotes)
{
    struct Case {
        const char *in;
        const char *out;
        int len;
    } cases[] = {
        {"  abc \t", "abc", 3},
        {"\t\r\n  \r", "", 0},
        {"", "", 0},
        {"\"\"", "", 0},
        {"\"abc", "\"abc", 4},
        {"\"", "\"", 1},
        {" \" x \" ", " x ", 3},
        {"\"\"a\"\"", "\"a\"", 3},
        {"\v a\f", "\v a\f", 4},  // only tab, LF, CR and space are blanks
        {"a b", "a b", 3},
    };
    for (const Case &c : cases) {
        std::string inPlace = c.in;
        // A null destination trims the source in place.
        EXPECT_EQ(QLIBCStrTrimSpace(inPlace.data(), nullptr), c.len) << c.in;
        EXPECT_STREQ(inPlace.c_str(), c.out) << c.in;

        std::string src = c.in;
        char dst[32];
        // Filling the destination with 'Z' makes a missing terminator fail the string comparison.
        memset(dst, 'Z', sizeof(dst));
        EXPECT_EQ(QLIBCStrTrimSpace(src.data(), dst), c.len) << c.in;
        EXPECT_STREQ(dst, c.out) << c.in;
        // With a separate destination the source must keep every byte.
        EXPECT_EQ(src, c.in) << "source must stay unchanged";
    }
}

TEST(StrTrimSpace, OverlappingDestinations)
{
    // Destination equal to the source: in place.
    char same[] = "  ab  ";
    EXPECT_EQ(QLIBCStrTrimSpace(same, same), 2);
    EXPECT_STREQ(same, "ab");

    // Destination before the source, overlapping it: allowed.
    char buf[] = "xx  \"hello\" ";
    // The source starts at buf + 2 and the result "hello" (5 bytes) is written from buf, i.e.
    // before the bytes still to be read.
    EXPECT_EQ(QLIBCStrTrimSpace(buf + 2, buf), 5);
    EXPECT_STREQ(buf, "hello");

    // Destination inside the source, after its first byte up to its NUL: refused.
    char src[] = " abc ";
    // All three lie after the source's first byte; src + 5 is the NUL of the 5-byte " abc ". The
    // source is checked after each refusal, so a partial write would show.
    for (char *dst : {src + 1, src + 3, src + 5}) {
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCStrTrimSpace(src, dst), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), "str_trim_space");
        EXPECT_STREQ(src, " abc ");
    }

    QLIBCErrCodeSet(0);
    // A null source is refused even with a usable destination.
    EXPECT_EQ(QLIBCStrTrimSpace(nullptr, buf), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
}

// Unlike the standard strsep, empty tokens between adjacent delimiters are skipped rather than
// returned, and the cursor becomes null once no token is left.
TEST(StrSep, SkipsEmptyTokens)
{
    char s1[] = "a==b";
    char *cur = s1;
    EXPECT_STREQ(QLIBCStrSep(&cur, "="), "a");
    EXPECT_STREQ(QLIBCStrSep(&cur, "="), "b");
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(QLIBCStrSep(&cur, "="), nullptr);

    char s2[] = ",;x;;y,";
    cur = s2;
    // Any byte of the set separates: ',' and ';' both act as delimiters here.
    EXPECT_STREQ(QLIBCStrSep(&cur, ",;"), "x");
    EXPECT_STREQ(QLIBCStrSep(&cur, ",;"), "y");
    // The trailing ',' yields no token: the next call returns null and clears the cursor.
    EXPECT_EQ(QLIBCStrSep(&cur, ",;"), nullptr);
    EXPECT_EQ(cur, nullptr);

    char s3[] = "===";
    cur = s3;
    // Text made only of delimiters gives no token at all.
    EXPECT_EQ(QLIBCStrSep(&cur, "="), nullptr);
    EXPECT_EQ(cur, nullptr);

    char s4[] = "k";
    cur = s4;
    // A null cursor pointer or a null delimiter set returns null, and the cursor keeps its place.
    EXPECT_EQ(QLIBCStrSep(nullptr, "="), nullptr);
    EXPECT_EQ(QLIBCStrSep(&cur, nullptr), nullptr);
    EXPECT_EQ(cur, s4);
}

}  // namespace

}  // namespace keyvalue_read_test
