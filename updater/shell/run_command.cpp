// Runs a command line through the shell and judges its status.
#include <cstdlib>
#include <sys/wait.h>

#include "updt_shell.h"

int UPDTRunCommand(const char *szCmd, UPDT_CMD_TEST test, int *pStatus)
{
    if (pStatus != nullptr)
        *pStatus = -1;
    if (szCmd == nullptr || szCmd[0] == '\0')
        return 255;
    int status = system(szCmd);
    if (pStatus != nullptr)
        *pStatus = status;

    int ret = UPDTExitStatus(status);
    if (status == -1 || WIFSIGNALED(status))
        return ret;
    switch (test) {
    case UPDT_TEST_SHELL_STARTED: return 0;
    case UPDT_TEST_WHOLE_STATUS:
        if (status == 0)
            return 0;
        return ret != 0 ? ret : 1;
    case UPDT_TEST_EXIT_STATUS:
    default: return ret;
    }
}
