// Keeps a copy of the system patch files on the system partition for a later
// system migration.
#include <cstdio>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include "qira_patch_file.h"
#include "updt_log.h"
#include "updt_replace.h"
#include "updt_shell.h"
#include "updt_staging.h"

namespace {

// Only logs: the room that the files take on the system partition. A file
// that cannot be looked at ends the check without its verdict.
void CheckRoom(const struct statfs &fs, const char (*names)[SYSTEM_PATCH_FILE_SLOT], int count)
{
    int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            UPDT_LOG(LOG_ERR, "can't stat file %s", names[i]);
            return;
        }
        room -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    if (room < 0)
        UPDT_LOG(LOG_ERR, "not enough space.");
}

// Empties the target and copies the files into it in list order, up to the
// first that cannot be copied.
void CopyInto(const char *szTarget, const char (*names)[SYSTEM_PATCH_FILE_SLOT], int count)
{
    char szCmd[1024];
    int ret = UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/rm -rf %s", szTarget);
    if (ret != 0)
        UPDT_LOG(LOG_ERR, "fail to clear qira boot folder (%s). WEXITSTATUS()=%d", szTarget, ret);

    ret = UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/mkdir -p %s", szTarget);
    if (ret != 0) {
        UPDT_LOG(LOG_ERR, "fail to create qira boot folder (%s). WEXITSTATUS()=%d", szTarget, ret);
        UPDT_LOG(LOG_ERR, "fail to make qira boot folder (%s).", szTarget);
        return;
    }

    for (int i = 0; i < count; ++i) {
        ret = UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/cp -f %s %s", names[i], szTarget);
        if (ret != 0) {
            UPDT_LOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d", names[i], szTarget,
                     ret);
            UPDT_LOG(LOG_ERR, "fail to back up image to %s", szTarget);
            return;
        }
    }
    UPDT_LOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", szTarget);
}

// Everything between the mount of the system partition and its unmount;
// false when it was not mounted.
bool CopyOntoSystemPartition(void)
{
    char names[1024 / SYSTEM_PATCH_FILE_SLOT][SYSTEM_PATCH_FILE_SLOT] = {};
    int count = 0;
    if (QIRASystemPatchFileGet(".", names[0], sizeof(names), &count) < 0) {
        UPDT_LOG(LOG_ERR, "fail to get system patch file names");
        return false;
    }

    if (UPDTMountSystemPartition() != 0)
        return false;

    char szTarget[1024] = {};
    snprintf(szTarget, sizeof(szTarget), "%s%s", UPDT_ROOT_MOUNT, "/.qira/patch");

    struct statfs fs;
    if (statfs(UPDT_ROOT_MOUNT, &fs) != 0) {
        UPDT_LOG(LOG_ERR, "failed to statfs %s", UPDT_ROOT_MOUNT);
        UPDT_LOG(LOG_ERR, "not enough space for backup qira image.");
        return true;
    }
    CheckRoom(fs, names, count);
    CopyInto(szTarget, names, count);
    return true;
}

}  // namespace

UPDT_STEP_END UPDTCopySystemPatchFiles(void)
{
    // What was copied reaches the disk before the run reports it done.
    if (CopyOntoSystemPartition())
        UPDTFlushFileSystem(UPDT_ROOT_MOUNT);
    UPDTUmountForce(UPDT_ROOT_MOUNT);
    return UPDTGoOn('C');
}
