// The library's collator, opened once and kept for the life of the process.
#include <unicode/ucol.h>

#include "qlibc_err.h"
#include "unicode_icu.h"

static const char kQlibcSource[] = "unicode_open_collator";

namespace {
UCollator *gpCollator = nullptr;
}

UCollator *QLIBCUnicodeOpenCollator(void)
{
    if (gpCollator != nullptr)
        return gpCollator;
    const char *szLocale = nullptr;
    if (QLIBCUnicodeGetLocale(0, &szLocale) == -1)
        return nullptr;
    // A warning (such as falling back to the root collation) is no failure.
    UErrorCode err = U_ZERO_ERROR;
    UCollator *pCollator = ucol_open(szLocale, &err);
    if (pCollator != nullptr && U_FAILURE(err)) {
        ucol_close(pCollator);
        pCollator = nullptr;
    }
    if (pCollator == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, nullptr);
    gpCollator = pCollator;
    return gpCollator;
}
