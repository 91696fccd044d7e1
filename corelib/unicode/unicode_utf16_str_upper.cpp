// Upper-cases a UTF-16 string under the library's locale, growing the
// caller's buffer once when the result does not fit.
#include <cstdint>
#include <cstdlib>
#include <unicode/ustring.h>

#include "qlibc_err.h"
#include "unicode_icu.h"

static const char kQlibcSource[] = "unicode_utf16_str_upper";

int QLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **ppDest, int capacity)
{
    if (ppDest == nullptr || src == nullptr || capacity <= 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    const char *szLocale = nullptr;
    if (QLIBCUnicodeGetLocale(0, &szLocale) == -1)
        return -1;

    // Full case mapping: one character may become several.
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*ppDest, capacity, src, -1, szLocale, &err);
    if (U_SUCCESS(err) && length < capacity)
        return length;
    if (U_FAILURE(err) && length < capacity)
        return QLIBC_ERR_FAIL(QLIBC_ERR_UNICODE, -1);

    // The result did not fit, or left no room for its NUL: one more try in a
    // buffer of the length reported.
    if (length >= INT32_MAX)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, -1);
    const int32_t grown = length + 1;
    auto *pGrown = static_cast<UChar *>(malloc(static_cast<size_t>(grown) * sizeof(UChar)));
    if (pGrown == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, -1);
    free(*ppDest);
    *ppDest = pGrown;
    err = U_ZERO_ERROR;
    length = u_strToUpper(*ppDest, grown, src, -1, szLocale, &err);
    if (U_FAILURE(err) || length >= grown)
        return QLIBC_ERR_FAIL(QLIBC_ERR_UNICODE, -1);
    return length;
}
