// Runs a command line through the shell; 0 when it exits with status 0.
#include <syslog.h>

#include "updt_log.h"
#include "updt_shell.h"

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr)
        return -1;
    int status;
    int ret = UPDTRunCommand(szCmd, UPDT_TEST_EXIT_STATUS, &status);
    if (ret == 0)
        return 0;
    // A shell that cannot start reads as ret -1, a command ended by a signal
    // as 128 plus the signal.
    if (status == -1)
        ret = -1;
    UPDT_LOG_AT(LOG_ERR, "UPDTExecute", ": failed to execute cmd=[%s], ret = %d", szCmd, ret);
    return -1;
}
