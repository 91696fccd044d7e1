// The rollback of the run's end with rollback: the boot partition gets its
// old files back, and the staged archives go.
#include <syslog.h>

#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_staging.h"

int UPDTRollback(void)
{
    {
        qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), QIRABootPart2Umount);
        if (!boot.Held()) {
            UPDT_LOG(LOG_ERR, "fail to rollback flash (mount)");
            return -1;
        }
        if (UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo) != 0)
            UPDT_LOG(LOG_ERR, "fail to rollback flash (restore)");
        // Unmounted here; a failed unmount is the lock's to log.
    }
    UPDTRemoveUpgradeFiles();
    return 0;
}
