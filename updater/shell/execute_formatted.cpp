// UPDTExecute of a command composed in the same call.
#include <cstdarg>

#include "shell.h"
#include "updt_log.h"
#include "updt_shell.h"

int UPDTExecuteFormatted(UPDT_CMD_SHOW show, char *szCmd, size_t cbCmd, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    const bool fComposed = ShellComposeV(szCmd, cbCmd, szFormat, ap);
    va_end(ap);
    if (show != nullptr && szCmd != nullptr)
        show(szCmd);
    if (!fComposed) {
        UPDT_LOG(LOG_ERR, "command too long, not run");
        return -1;
    }
    return UPDTExecute(szCmd);
}
