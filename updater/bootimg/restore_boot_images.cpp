// Restore of the backed-up boot files onto the mounted boot partition.
#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "boot_files.h"
#include "qira_boot.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_replace.h"
#include "updt_run.h"
#include "updt_shell.h"

int UPDTRestoreBootImages(PATCHINFO *rgPatchInfo, int nPatchInfo)
{
    int result = 0;
    for (int i = 0; i < nPatchInfo; i++) {
        const PATCHINFO &entry = rgPatchInfo[i];
        if (entry.fneedupdate == 0) {
            UPDT_LOG(LOG_ERR, "Skip restoring [%s]", entry.part);
            continue;
        }
        UPDT_LOG(LOG_ERR, "Restoring [%s]", entry.part);
        char szBackup[kBootTextSize], szTarget[kBootTextSize];
        int ret = -1;
        // A name that does not fit is never used cut: the entry fails.
        const bool fits = BootPathFormat(szBackup, UPDT_BACKUP_DIR_FORMAT "/%s", gszUpgradeDir, entry.part) &&
                          BootPathFormat(szTarget, "%s/%s", QIRA_BOOT_MOUNT_POINT, entry.part);
        if (fits && access(szBackup, F_OK) == 0) {
            // The copy's raw status, or -1 when the new file could not be
            // put in place.
            ret = UPDTReplaceFileWith(szTarget, szBackup, [&](const char *szTo) {
                char szCmd[kBootTextSize];
                int status = -1;
                UPDTRunFormattedStatus(UPDT_TEST_WHOLE_STATUS, &status, szCmd, sizeof(szCmd), "/bin/cp -f %s %s",
                                       szBackup, szTo != nullptr ? szTo : szTarget);
                return status;
            });
            UPDT_LOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", szBackup, szTarget, ret);
        } else if (fits) {
            // No backup: the partition did not hold the file before, so the
            // installed one goes. One that is already gone counts as removed.
            ret = unlink(szTarget) == 0 || errno == ENOENT ? 0 : -1;
            UPDT_LOG(LOG_ERR, "Removing file [%s], result[%d]", szTarget, ret);
        }
        if (ret != 0) {
            UPDT_LOG(LOG_ERR, "Restore [%s] fail, remove it from qiraboot", entry.part);
            result = -1;
        }
    }
    return result;
}
