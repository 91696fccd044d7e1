// Composes a command text into a fixed buffer; a text that would be cut is refused.
#include <cstdarg>
#include <cstdio>

#include "updt_execute.h"

bool UPDTFormatCommand(char *szCmd, size_t cbCmd, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    int len = vsnprintf(szCmd, cbCmd, szFormat, ap);
    va_end(ap);
    if (len < 0 || static_cast<size_t>(len) >= cbCmd) {
        if (cbCmd > 0)
            szCmd[0] = '\0';
        return false;
    }
    return true;
}
