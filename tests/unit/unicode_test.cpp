// Case-insensitive comparison of UTF-8 strings, upper-casing with its retry,
// the collation locale and the collator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unicode/ustring.h>
#include <vector>

#include "qlibc_err.h"
#include "qlibc_unicode.h"
#include "unicode/unicode_icu.h"

namespace unicode_test {

namespace {

struct CmpCase {
    const char *a;
    const char *b;
    int result;
};

// A heap UTF-16 buffer of `units` code units, as the upper-casing takes it.
UChar *HeapUnits(int units)
{
    return static_cast<UChar *>(malloc(static_cast<size_t>(units) * sizeof(UChar)));
}

std::u16string U16(const UChar *s)
{
    return std::u16string(s, static_cast<size_t>(u_strlen(s)));
}

}  // namespace

TEST(UnicodeCaseCmp, OrdersWithoutRegardToCase)
{
    const CmpCase cases[] = {
        // ASCII case
        {"abc", "ABC", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {"Zeta", "alpha", 1},
        {"file10", "FILE10", 0},
        // accented Latin: 'ß' upper-cases to "SS"; accents sort beside their base letter
        {"stra\xc3\x9f"
         "e",
         "STRASSE", 0},
        {"\xc3\xa9"
         "clair",
         "fig", -1},
        {"\xc3\xa9"
         "clair",
         "\xc3\x89"
         "CLAIR",
         0},
        {"\xc3\x89"
         "CLAIR",
         "eclair", 1},
        {"r\xc3\xa9sum\xc3\xa9", "RESUME", 1},
        // full case mapping: the 'fi' ligature becomes two letters
        {"\xef\xac\x81"
         "le",
         "FILE", 0},
        // dotless i upper-cases to I under the root locale
        {"\xc4\xb1", "i", 0},
        // Greek, Cyrillic, CJK
        {"\xce\xb1\xce\xb2\xce\xb3", "\xce\x91\xce\x92\xce\x93", 0},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2", 0},
        {"\xd0\xb0", "\xd0\x91", -1},
        {"zebra", "\xd0\xb0", -1},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", 0},
        // empty strings
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.result);
        EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.result);
    }
}

TEST(UnicodeCaseCmp, UpperCaseLongerThanFirstBufferGoesThroughRetry)
{
    // U+0390 upper-cases to three code units: one of them fills the first
    // buffer (3 units) exactly, several overflow it.
    const std::string one = "\xce\x90";
    const std::string upper = "\xce\x99\xcc\x88\xcc\x81";
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(one.c_str(), upper.c_str()), 0);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp((one + one + one).c_str(), (upper + upper + upper).c_str()), 0);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp((one + "a").c_str(), (upper + "B").c_str()), -1);
}

TEST(UnicodeCaseCmp, InvalidUtf8FailsWithUnicodeError)
{
    const CmpCase cases[] = {
        {"\xff", "a", -2},
        {"a", "abc\xc3", -2},            // truncated sequence
        {"\xc0\xaf", "/", -2},           // overlong form
        {"\xed\xa0\x80", "x", -2},       // encoded surrogate
        {"ok", "\xf4\x90\x80\x80", -2},  // beyond U+10FFFF
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a);
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_UNICODE);
        EXPECT_STREQ(QLIBCErrFileGet(), "unicode_utf8_str_case_cmp");
    }
}

TEST(UnicodeCaseCmp, NullArgumentIsBadParameter)
{
    for (auto [a, b] : {std::pair<const char *, const char *>{nullptr, "a"}, {"a", nullptr}, {nullptr, nullptr}}) {
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(a, b), -2);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), "unicode_utf8_str_case_cmp");
    }
}

TEST(UnicodeUpper, FitsOrReplacesBufferOnce)
{
    struct Case {
        const char16_t *src;
        int capacity;
        const char16_t *upper;
        bool replaced;
    };
    const Case cases[] = {
        {u"abc", 4, u"ABC", false},
        {u"abc", 3, u"ABC", true},     // fits only without its NUL
        {u"abc", 1, u"ABC", true},     // too small
        {u"\u00df", 3, u"SS", false},  // 'ß' grows but still fits
        {u"\u00df", 2, u"SS", true},
        {u"\u0390", 3, u"\u0399\u0308\u0301", true},
        {u"\u0390\u0390", 5, u"\u0399\u0308\u0301\u0399\u0308\u0301", true},
        {u"", 1, u"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        UChar *buffer = HeapUnits(c.capacity);
        UChar *const first = buffer;
        const int length = QLIBCUnicodeUTF16StrUpper(c.src, &buffer, c.capacity);
        EXPECT_EQ(length, static_cast<int>(std::u16string(c.upper).size()));
        EXPECT_EQ(buffer != first, c.replaced);
        EXPECT_EQ(U16(buffer), c.upper);
        free(buffer);
    }
}

TEST(UnicodeUpper, BadArgumentsRecord)
{
    UChar *buffer = HeapUnits(4);
    struct Case {
        const UChar *src;
        UChar **dest;
        int capacity;
    };
    const Case cases[] = {{nullptr, &buffer, 4}, {u"a", nullptr, 4}, {u"a", &buffer, 0}, {u"a", &buffer, -3}};
    for (const auto &c : cases) {
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(c.src, c.dest, c.capacity), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), "unicode_utf16_str_upper");
    }
    free(buffer);
}

TEST(UnicodeLocale, SupportedNamesOnlyByteForByte)
{
    const char *name = nullptr;
    EXPECT_EQ(QLIBCUnicodeGetLocale(0, &name), 1);
    EXPECT_EQ(name, gszQlibcUnicodeLocale);
    EXPECT_STREQ(name, "");

    const char *supported[] = {"",      "de_DE", "en_US", "es_ES",      "fr_FR",       "it_IT",
                               "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE"};
    for (const char *s : supported) {
        strcpy(gszQlibcUnicodeLocale, s);
        name = nullptr;
        EXPECT_EQ(QLIBCUnicodeGetLocale(1, &name), 1) << s;
        EXPECT_EQ(name, gszQlibcUnicodeLocale);
    }
    for (const char *s : {"en_GB", "EN_US", "en_US ", "de", "zh_TW", "root"}) {
        strcpy(gszQlibcUnicodeLocale, s);
        QLIBCErrCodeSet(0);
        name = nullptr;
        EXPECT_EQ(QLIBCUnicodeGetLocale(1, &name), -1) << s;
        EXPECT_EQ(name, gszQlibcUnicodeLocale);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_NOT_FOUND);
        EXPECT_STREQ(QLIBCErrFileGet(), "unicode_get_locale");
    }
    // Without force, a name once found supported is not checked again.
    EXPECT_EQ(QLIBCUnicodeGetLocale(0, &name), 1);
}

TEST(UnicodeLocale, UnsupportedLocaleBeforeFirstUseFailsEveryComparison)
{
    strcpy(gszQlibcUnicodeLocale, "en_GB");
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCUnicodeOpenCollator(), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_NOT_FOUND);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp("a", "A"), -2);

    UChar *buffer = HeapUnits(4);
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(u"a", &buffer, 4), -1);
    free(buffer);
}

TEST(UnicodeCollator, OpenedOnceAndKept)
{
    UCollator *first = QLIBCUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QLIBCUnicodeOpenCollator(), first);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp("x", "X"), 0);
    EXPECT_EQ(QLIBCUnicodeOpenCollator(), first);
    EXPECT_EQ(QLIBCUnicodeStub(), 1);
}

}  // namespace unicode_test
