// Case-insensitive comparison of UTF-8 strings under the library's collation
// locale.
#ifndef QLIBC_UNICODE_H
#define QLIBC_UNICODE_H

// -1 when a sorts before b, 0 when equal, 1 when after; -2 on any failure.
int QLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);

#endif
