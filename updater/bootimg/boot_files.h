// What the boot-file operations share (private to this folder).
#ifndef UPDT_BOOT_FILES_H
#define UPDT_BOOT_FILES_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "updt_shell.h"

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

// A composed command (`fComposed`: it fitted) run through the shell and
// judged by the whole status, as every command of the boot-file table is.
inline bool BootCommandPassed(const char *szCmd, bool fComposed, int *pStatus = nullptr)
{
    if (pStatus != nullptr)
        *pStatus = -1;
    return fComposed && UPDTRunCommand(szCmd, UPDT_TEST_WHOLE_STATUS, pStatus) == 0;
}

#endif
