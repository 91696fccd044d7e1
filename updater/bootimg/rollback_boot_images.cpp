// The boot-partition part of the run's rollback.
#include <syslog.h>

#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "updt_bootimg.h"
#include "updt_log.h"

int UPDTRollbackBootImages(void)
{
    qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), QIRABootPart2Umount);
    if (!boot.Held()) {
        UPDT_LOG(LOG_ERR, "fail to rollback flash (mount)");
        return -1;
    }
    if (UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo) != 0)
        UPDT_LOG(LOG_ERR, "fail to rollback flash (restore)");
    // Unmounted here; a failed unmount is the lock's to log.
    return 0;
}
