// Removal of the backup directory at the end of a run.
#include <cstdio>
#include <syslog.h>

#include "qlibc_proc.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_run.h"

void UPDTRemoveBackupDir(void)
{
    char szPath[4096];
    static_assert(sizeof(gszUpgradeDir) + sizeof(UPDT_BACKUP_DIR_NAME) < sizeof(szPath), "the path is never cut");
    snprintf(szPath, sizeof(szPath), UPDT_BACKUP_DIR_FORMAT, gszUpgradeDir);
    int ret = QLIBCExec("/bin/rm", "-rf", szPath, nullptr, nullptr);
    if (ret != 0)
        UPDT_LOG(LOG_ERR, "fail to remove %s [%d]", szPath, ret);
}
