// The run's BIOS step.
#include <syslog.h>

#include "updt_bios.h"
#include "updt_log.h"

UPDT_STEP_END UPDTBiosUpgradeStep(void)
{
    if (UPDTBiosUpgrade() == -1) {
        UPDT_LOG(LOG_ERR, "fail to upgrade BIOS");
        return UPDTStopRollback(UPDT_FAIL_BIOS, 'P');
    }
    return UPDTGoOn('P');
}
