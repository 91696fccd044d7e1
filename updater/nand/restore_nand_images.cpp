// Restore of the backed-up boot files onto the UBI volume and their NAND
// partitions.
#include <cstdio>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "nand.h"
#include "qira_boot.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_run.h"
#include "updt_shell.h"

int UPDTRestoreNandImages(void)
{
    for (int i = 0; i < gnPatchInfo; i++) {
        const PATCHINFO &entry = grgPatchInfo[i];
        if (entry.fneedupdate != 1)
            continue;
        char szBackup[kNandTextSize];
        const int cbBackup =
            snprintf(szBackup, sizeof(szBackup), UPDT_BACKUP_DIR_FORMAT "/%s", gszUpgradeDir, entry.file);
        const std::string target = std::string(QIRA_BOOT_MOUNT_POINT "/") + entry.file;
        // A backup name cut short by its buffer is never used: the entry fails.
        const bool fFits = cbBackup >= 0 && static_cast<size_t>(cbBackup) < sizeof(szBackup);
        int ret = -1;
        if (fFits && access(szBackup, F_OK) == 0) {
            if (const char *szDevice = NandMtdDevice(entry.part);
                szDevice != nullptr && NandRewriteMtd(szDevice, szBackup) != 0)
                return -1;
            char szCmd[kNandTextSize];
            ret = UPDTRunFormatted(UPDT_TEST_WHOLE_STATUS, szCmd, sizeof(szCmd), "/bin/cp -f %s %s", szBackup,
                                   target.c_str());
        } else if (fFits) {
            // No backup: the volume did not hold the file before.
            ret = unlink(target.c_str());
        }
        if (ret != 0) {
            UPDT_LOG(LOG_ERR, "Fail to restore [%s]", entry.file);
            return -1;
        }
    }
    return 0;
}
