// Backup of the boot partition's files that the install will replace.
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "boot_files.h"
#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_replace.h"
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

// A whole backup that an earlier run left, while the partition fails its
// own checksum file: the partition may hold what a power cut left of that
// run's install, and the backup is the only whole set. Looked at only when
// the backup has a checksum file of its own.
bool KeepEarlierBackup(const char *szBackupDir)
{
    char szSums[kBootTextSize];
    if (!BootPathFormat(szSums, "%s/%s", szBackupDir, QLIBC_CHECKSUM_FILE_NAME) || access(szSums, F_OK) != 0)
        return false;
    return ChecksumDirVerify(QIRA_BOOT_MOUNT_POINT) != 0 && ChecksumDirVerify(szBackupDir) == 0;
}

}  // namespace

int UPDTBackupBootImages(PATCHINFO *rgPatchInfo, int nPatchInfo)
{
    char szBackupDir[kBootTextSize];
    if (!BootPathFormat(szBackupDir, UPDT_BACKUP_DIR_FORMAT, gszUpgradeDir)) {
        UPDT_LOG(LOG_ERR, "fail to create %s.", UPDT_BACKUP_DIR_NAME);
        return -1;
    }
    if (KeepEarlierBackup(szBackupDir)) {
        UPDT_LOG(LOG_ERR, "keeping the backup in %s: the boot partition fails its checksum file", szBackupDir);
        return UPDTFlushFileSystem(szBackupDir);
    }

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
    // The backup reaches the disk before the partition's first write.
    return UPDTFlushFileSystem(szBackupDir);
}
