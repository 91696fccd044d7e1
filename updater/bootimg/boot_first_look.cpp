// The first look at the second boot partition, before the update: an old
// i211Tools.tgz is removed from it; then the working boot-file table is set
// up.
#include <syslog.h>
#include <unistd.h>

#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_shell.h"

UPDT_STEP_END UPDTBootFirstLook(void)
{
    // A partition that cannot be looked at cannot be updated either: the
    // run ends as a failure rather than report an update it never made.
    qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), QIRABootPart2Umount);
    if (!boot.Held()) {
        UPDT_LOG(LOG_ERR, "Failed to mount boot partition");
        return UPDTStop(UPDT_FAIL_BOOT_PARTITION, 'A');
    }

    static const char kTools[] = QIRA_BOOT_MOUNT_POINT "/i211Tools.tgz";
    bool fNotRun = false;
    if (access(kTools, F_OK) == 0) {
        int status = -1;
        int ret = UPDTRunCommand("/bin/rm -f " QIRA_BOOT_MOUNT_POINT "/i211Tools.tgz", UPDT_TEST_EXIT_STATUS, &status);
        if (ret != 0) {
            UPDT_LOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", kTools, ret);
            fNotRun = status == -1;
        }
    }
    // A failed unmount is logged by the lock, which is released all the
    // same; the run goes on as if the partition were unmounted.
    boot.Release();
    if (fNotRun)
        return UPDTStop(UPDT_FAIL_BOOT_PARTITION, 'A');
    UPDTBootPatchInfoSetup();
    return UPDTGoOn('A');
}
