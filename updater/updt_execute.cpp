// Runs a command line through the shell; 0 when it exits with status 0.
#include <cstdlib>
#include <syslog.h>

#include "updater.h"
#include "updt_execute.h"

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr)
        return -1;
    int status = system(szCmd);
    if (status == -1) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", UPDT_SRC, __LINE__,
               "UPDTExecute", __LINE__, szCmd, -1);
        return -1;
    }
    int ret = UPDTExitStatus(status);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", UPDT_SRC, __LINE__,
               "UPDTExecute", __LINE__, szCmd, ret);
        return -1;
    }
    return 0;
}
