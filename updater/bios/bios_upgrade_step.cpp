// The run's BIOS step.
#include <syslog.h>

#include "updater.h"
#include "updt_bios.h"

int UPDTBiosUpgradeStep(void)
{
    if (UPDTBiosUpgrade() == -1) {
        UPDT_LOG(LOG_ERR, "fail to upgrade BIOS");
        return UPDT_BIOS_FAILURE_CODE;
    }
    return 0;
}
