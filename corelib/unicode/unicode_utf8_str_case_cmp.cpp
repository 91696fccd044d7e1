// Case-insensitive comparison of two UTF-8 strings: both are converted to
// UTF-16, upper-cased and compared with the library's collator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "qlibc_err.h"
#include "qlibc_scoped.h"
#include "qlibc_unicode.h"
#include "unicode_icu.h"

static const char kQlibcSource[] = "unicode_utf8_str_case_cmp";

namespace {

using UBuffer = qlibc::UniqueMalloc<UChar>;

// A heap buffer of 2 x `units` + 1 code units; null (recorded) when that
// cannot be allocated or described to ICU.
UBuffer AllocDoubled(size_t units, int32_t *pCapacity)
{
    if (units > (INT32_MAX - 1) / 2)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    *pCapacity = static_cast<int32_t>(2 * units + 1);
    UBuffer buffer(static_cast<UChar *>(malloc(static_cast<size_t>(*pCapacity) * sizeof(UChar))));
    if (!buffer)
        QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
    return buffer;
}

// The upper-cased UTF-16 form of `sz`, or null (recorded).
UBuffer UpperUTF16(const char *sz)
{
    int32_t capacity = 0;
    UBuffer converted = AllocDoubled(strlen(sz), &capacity);
    if (!converted)
        return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(converted.get(), capacity, &length, sz, -1, &err);
    if (U_FAILURE(err))
        return QLIBC_ERR_FAIL(QLIBC_ERR_UNICODE, nullptr);
    UBuffer upper = AllocDoubled(static_cast<size_t>(length), &capacity);
    if (!upper)
        return nullptr;
    // The buffer may be replaced by a larger one.
    UChar *raw = upper.release();
    const int result = QLIBCUnicodeUTF16StrUpper(converted.get(), &raw, capacity);
    upper.reset(raw);
    if (result == -1)
        return nullptr;
    return upper;
}

}  // namespace

int QLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -2);
    UCollator *pCollator = QLIBCUnicodeOpenCollator();
    if (pCollator == nullptr)
        return -2;
    UBuffer upperA = UpperUTF16(a);
    if (!upperA)
        return -2;
    UBuffer upperB = UpperUTF16(b);
    if (!upperB)
        return -2;
    switch (ucol_strcoll(pCollator, upperA.get(), -1, upperB.get(), -1)) {
    case UCOL_LESS: return -1;
    case UCOL_EQUAL: return 0;
    default: return 1;
    }
}
