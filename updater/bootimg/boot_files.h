// What the boot-file operations share (private to this folder).
#ifndef UPDT_BOOT_FILES_H
#define UPDT_BOOT_FILES_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Commands and paths of the boot-file operations.
inline constexpr size_t kBootTextSize = 4096;

// snprintf into a path buffer; false, with an empty buffer, when the text
// would be cut: a cut path names another file.
inline bool BootPathFormat(char (&szPath)[kBootTextSize], const char *szFormat, ...)
    __attribute__((format(printf, 2, 3)));
inline bool BootPathFormat(char (&szPath)[kBootTextSize], const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    int n = vsnprintf(szPath, sizeof(szPath), szFormat, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szPath)) {
        szPath[0] = '\0';
        return false;
    }
    return true;
}

#endif
