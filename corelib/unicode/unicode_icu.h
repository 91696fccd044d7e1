// Internal to the Unicode module: the collation locale, the collator and the
// case mapping through ICU that the comparison rests on.
#ifndef QLIBC_UNICODE_ICU_H
#define QLIBC_UNICODE_ICU_H

#include <unicode/ucol.h>
#include <unicode/utypes.h>

// The library's collation and case-mapping locale; empty names ICU's root
// locale. Nothing in the system writes it.
enum {
    QLIBC_UNICODE_LOCALE_SIZE = 64
};
extern char gszQlibcUnicodeLocale[QLIBC_UNICODE_LOCALE_SIZE];

// The process-wide collator of the library's locale, opened on first use;
// null when it cannot be opened.
UCollator *QLIBCUnicodeOpenCollator(void);
// Upper-cases `src` into the heap buffer *ppDest of `capacity` code units;
// the buffer is replaced by a larger one when the result does not fit.
// Returns the result's length in code units, or -1.
int QLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **ppDest, int capacity);
// Stores a pointer to the library's locale name in *pszLocale; 1 when the
// name is a supported one, -1 when not. With force 0 a name already found
// supported is not checked again.
int QLIBCUnicodeGetLocale(int force, const char **pszLocale);
// Returns 1.
int QLIBCUnicodeStub(void);

#endif
