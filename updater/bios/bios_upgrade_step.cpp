// The run's BIOS step.
#include <syslog.h>

#include "updt_bios.h"
#include "updt_log.h"

int UPDTBiosUpgradeStep(void)
{
    if (UPDTBiosUpgrade() == -1) {
        UPDT_LOG(LOG_ERR, "fail to upgrade BIOS");
        return UPDT_BIOS_FAILURE_CODE;
    }
    return 0;
}
