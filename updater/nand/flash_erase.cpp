// Erase of a whole MTD device with the appliance's flash_erase.
#include <syslog.h>

#include "nand.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_shell.h"

int UPDTFlashErase(const char *szDevice)
{
    if (szDevice == nullptr) {
        UPDT_LOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    char szCmd[kNandCmdSize];
    if (UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/usr/qira/bin/flash_erase %s 0 0", szDevice) !=
        0) {
        syslog(LOG_ERR, "Fail to do command [%s]", szCmd);
        return -1;
    }
    return 0;
}
