// A file written over the start of an MTD device with the appliance's
// nandwrite.
#include <syslog.h>

#include "nand.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_shell.h"

int UPDTNandWrite(const char *szDevice, const char *szFile)
{
    if (szDevice == nullptr || szFile == nullptr) {
        UPDT_LOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    char szCmd[kNandCmdSize];
    if (UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/usr/qira/bin/nandwrite -p %s %s", szDevice,
                         szFile) != 0) {
        UPDT_LOG(LOG_ERR, "Failed do command [%s]", szCmd);
        return -1;
    }
    return 0;
}

int NandRewriteMtd(const char *szDevice, const char *szImage)
{
    if (UPDTFlashErase(szDevice) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to erase MTD [%s]", szDevice);
        return -1;
    }
    if (UPDTNandWrite(szDevice, szImage) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to write [%s] to MTD [%s]", szImage, szDevice);
        return -1;
    }
    return 0;
}
