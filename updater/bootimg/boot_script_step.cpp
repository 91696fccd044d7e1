// The first step of the flash block on every boot medium: the progress moves
// to A:10 and P:0, and the patch's own boot-loader script runs.
#include <syslog.h>

#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_report.h"

UPDT_STEP_END UPDTBootScriptStep(void)
{
    UPDTSetProgress('A', 10);
    UPDTSetProgress('P', 0);
    if (QIRARedBootUpdCheckAndApply() != 0) {
        UPDT_LOG(LOG_ERR, "fail to check if the uboot update is needed");
        return UPDTStop(UPDT_FAIL_BOOT_SCRIPT, 'P');
    }
    return UPDTGoOn('P');
}
