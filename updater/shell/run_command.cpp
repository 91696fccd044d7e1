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
    // What is left is a normal exit: its whole status is 0 exactly when its
    // exit status is, so those two tests judge it alike.
    if (test == UPDT_TEST_SHELL_STARTED)
        return 0;
    return ret;
}
