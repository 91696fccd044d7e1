// Compose and run in one call.
#include <cstdarg>

#include "shell.h"
#include "updt_shell.h"

namespace {

int RunFormattedV(UPDT_CMD_TEST test, int *pStatus, char *szCmd, size_t cbCmd, const char *szFormat, va_list ap)
    __attribute__((format(printf, 5, 0)));
int RunFormattedV(UPDT_CMD_TEST test, int *pStatus, char *szCmd, size_t cbCmd, const char *szFormat, va_list ap)
{
    if (!ShellComposeV(szCmd, cbCmd, szFormat, ap)) {
        if (pStatus != nullptr)
            *pStatus = -1;
        return 255;
    }
    return UPDTRunCommand(szCmd, test, pStatus);
}

}  // namespace

int UPDTRunFormatted(UPDT_CMD_TEST test, char *szCmd, size_t cbCmd, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    int ret = RunFormattedV(test, nullptr, szCmd, cbCmd, szFormat, ap);
    va_end(ap);
    return ret;
}

int UPDTRunFormattedStatus(UPDT_CMD_TEST test, int *pStatus, char *szCmd, size_t cbCmd, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    int ret = RunFormattedV(test, pStatus, szCmd, cbCmd, szFormat, ap);
    va_end(ap);
    return ret;
}
