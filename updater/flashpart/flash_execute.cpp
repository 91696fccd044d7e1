// A composed command of the family, run with UPDTExecute.
#include <syslog.h>

#include "flashpart.h"
#include "updt_log.h"
#include "updt_shell.h"

bool FlashExecute(const char *szCmd, bool fComposed)
{
    if (!fComposed) {
        UPDT_LOG(LOG_ERR, "command too long, not run");
        return false;
    }
    return UPDTExecute(szCmd) == 0;
}
