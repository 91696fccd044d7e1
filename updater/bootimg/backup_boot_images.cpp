// Backup of the boot partition's files that the install will replace.
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "boot_files.h"
#include "qira_boot.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_run.h"
#include "updt_shell.h"

namespace {

// True only when the partition has no entry of that name at all.
bool AbsentFromPartition(const char *szPart)
{
    char szPath[kBootTextSize];
    struct stat st;
    return BootPathFormat(szPath, "%s/%s", QIRA_BOOT_MOUNT_POINT, szPart) && lstat(szPath, &st) != 0 && errno == ENOENT;
}

}  // namespace

int UPDTBackupBootImages(PATCHINFO *rgPatchInfo, int nPatchInfo)
{
    char szCmd[kBootTextSize];
    // Emptied first: a later restore must never copy back a file that an
    // earlier run left there.
    if (UPDTRunFormatted(UPDT_TEST_WHOLE_STATUS, szCmd, sizeof(szCmd), "/bin/rm -rf " UPDT_BACKUP_DIR_FORMAT,
                         gszUpgradeDir) != 0 ||
        UPDTRunFormatted(UPDT_TEST_WHOLE_STATUS, szCmd, sizeof(szCmd), "/bin/mkdir -p " UPDT_BACKUP_DIR_FORMAT,
                         gszUpgradeDir) != 0) {
        UPDT_LOG(LOG_ERR, "fail to create %s.", UPDT_BACKUP_DIR_NAME);
        return -1;
    }

    for (int i = 0; i < nPatchInfo; i++) {
        const PATCHINFO &entry = rgPatchInfo[i];
        if (entry.fneedupdate != 1)
            continue;
        // A file the partition does not hold has nothing to keep; one it
        // holds must be kept, or a restore could not put it back.
        if (entry.frequired != 1 && AbsentFromPartition(entry.part))
            continue;
        if (UPDTRunFormatted(UPDT_TEST_WHOLE_STATUS, szCmd, sizeof(szCmd),
                             "cp -f " QIRA_BOOT_MOUNT_POINT "/%s " UPDT_BACKUP_DIR_FORMAT, entry.part,
                             gszUpgradeDir) != 0) {
            UPDT_LOG(LOG_ERR, "fail to backup images. %s", szCmd);
            return -1;
        }
    }
    return 0;
}
