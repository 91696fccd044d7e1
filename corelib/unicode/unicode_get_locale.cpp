// The library's collation locale and its check against the supported names.
#include <cstring>

#include "qlibc_err.h"
#include "unicode_icu.h"

static const char kQlibcSource[] = "unicode_get_locale";

char gszQlibcUnicodeLocale[QLIBC_UNICODE_LOCALE_SIZE] = "";

namespace {

int gfLocaleValidated = 0;

// The empty name is ICU's root locale.
const char *const kSupportedLocales[] = {
    "", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

}  // namespace

int QLIBCUnicodeGetLocale(int force, const char **pszLocale)
{
    if (pszLocale != nullptr)
        *pszLocale = gszQlibcUnicodeLocale;
    if (force == 0 && gfLocaleValidated)
        return 1;
    for (const char *name : kSupportedLocales) {
        if (strcmp(gszQlibcUnicodeLocale, name) == 0) {
            gfLocaleValidated = 1;
            return 1;
        }
    }
    return QLIBC_ERR_FAIL(QLIBC_ERR_NOT_FOUND, -1);
}
