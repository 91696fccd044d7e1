// Runs a command line through the shell; 0 when it exits with status 0.
#include <cstdlib>
#include <syslog.h>

#include "updater.h"
#include "updt_execute.h"

namespace {

// The failure line names the source line twice, once after the file and
// once after the function.
void LogFailure(int line, const char *szCmd, int ret)
{
    syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", UPDT_SRC, line, "UPDTExecute", line,
           szCmd, ret);
}

}  // namespace

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr)
        return -1;
    int status = system(szCmd);
    if (status == -1) {
        LogFailure(__LINE__, szCmd, -1);
        return -1;
    }
    // A command ended by a signal is a failure too, with ret 128 plus the signal.
    int ret = UPDTExitStatus(status);
    if (ret != 0) {
        LogFailure(__LINE__, szCmd, ret);
        return -1;
    }
    return 0;
}
