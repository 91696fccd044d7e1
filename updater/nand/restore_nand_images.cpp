// Restore of the backed-up boot files onto the UBI volume and their NAND
// partitions.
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
        const std::string backup = std::string(gszUpgradeDir) + "/" UPDT_BACKUP_DIR_NAME "/" + entry.file;
        const std::string target = std::string(QIRA_BOOT_MOUNT_POINT "/") + entry.file;
        int ret;
        if (access(backup.c_str(), F_OK) == 0) {
            if (const char *szDevice = NandMtdDevice(entry.part);
                szDevice != nullptr && NandRewriteMtd(szDevice, backup.c_str()) != 0)
                return -1;
            char szCmd[kNandTextSize];
            ret = -1;
            if (UPDTComposeCommand(szCmd, sizeof(szCmd), "/bin/cp -f %s %s", backup.c_str(), target.c_str()))
                ret = UPDTRunCommand(szCmd, UPDT_TEST_WHOLE_STATUS);
        } else {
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
