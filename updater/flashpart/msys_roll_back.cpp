// Every mSys partition written back from its dump.
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"

int UPDTMSysRollBack(const FIS_ENTRY *rgEntries, int nEntries, int fRepartitioned)
{
    static const char kName[] = "UPDTMSysRollBack";
    // Entry k is written from record k's dump; the old table needs all eight.
    if (nEntries <= 0 || rgEntries == nullptr || gnPatchInfo > nEntries || gnPatchInfo > UPDT_PATCH_INFO_MAX ||
        (fRepartitioned == 1 && (nEntries < MSYS_PARTITION_COUNT || gEraseBlockSize == 0))) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    if (fRepartitioned == 1) {
        uint32_t rgSizes[MSYS_PARTITION_COUNT];
        for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
            rgSizes[k] = rgEntries[k].uSize;
        if (FlashFormatSizes(rgSizes) != 0) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": fail to resize");
            return -1;
        }
    }
    // Each command is logged before it runs.
    const UPDT_CMD_SHOW showCommand = [](const char *szShown) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": command=[%s]", szShown);
    };
    for (int k = 0; k < gnPatchInfo; k++) {
        char szCmd[kFlashCmdSize];
        if (UPDTExecuteFormatted(showCommand, szCmd, sizeof(szCmd),
                                 "/bin/dd if=%s/" UPDT_PART_BACKUP_DIR_NAME "/mtd_%s of=/dev/mtd%d bs=16384",
                                 gszPatchDir, FlashEntryName(rgEntries[k]).c_str(), k) != 0)
            return -1;
        UPDTSetProgress('P', 65 + 5 * k);
        syslog(LOG_ERR, "%s: Finish updating [%s]", kName, grgPatchInfo[k].part);
    }
    return 0;
}
