// The boot-partition image update of the run: lock and mount, patch info,
// backup, up to five attempts of install and verification, unmount.
#include <syslog.h>
#include <unistd.h>

#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_report.h"
#include "updt_run.h"

namespace {

constexpr int kAttempts = 5;
constexpr unsigned kWaitSeconds = 5;

qiraboot::ScopedBootMount Mount()
{
    return qiraboot::ScopedBootMount(QIRABootPart2Mount(), QIRABootPart2Umount);
}

// The whole wait, also when a signal cuts a sleep short.
void Wait(unsigned seconds)
{
    while (seconds > 0)
        seconds = sleep(seconds);
}

}  // namespace

// The unmounts' results are not looked at: a failed one is logged by the
// lock, which is released all the same, and the partition counts as
// unmounted. Every return unmounts what is mounted.
UPDT_STEP_END UPDTBootImageUpdate(int fNoChecksum)
{
    qiraboot::ScopedBootMount boot = Mount();
    if (!boot.Held()) {
        UPDT_LOG(LOG_ERR, "fail to unlock boot partition");
        return UPDTStop(UPDT_FAIL_BOOT_PARTITION, 'P');
    }
    UPDTSetProgress('P', 10);

    if (QIRABootInitPatch(grgPatchInfo, gnPatchInfo) != 0) {
        UPDT_LOG(LOG_ERR, "fail to initialize patch info");
        return UPDTStop(UPDT_FAIL_PATCH_INFO, 'P');
    }
    UPDTSetProgress('P', 30);

    if (!gfGroupUpdate && UPDTBackupBootImages(grgPatchInfo, gnPatchInfo) != 0) {
        UPDT_LOG(LOG_ERR, "failed to backup images");
        return UPDTStop(UPDT_FAIL_BACKUP, 'P');
    }
    UPDTSetProgress('P', 40);

    for (int attempt = 0;; attempt++) {
        if (UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, fNoChecksum) != 0) {
            UPDT_LOG(LOG_ERR, "failed to install images");
            if (!gfGroupUpdate)
                UPDTRestoreBootImages(grgPatchInfo, gnPatchInfo);
            return UPDTStop(UPDT_FAIL_INSTALL, 'P');
        }
        UPDTSetProgress('P', 60);
        if (fNoChecksum)
            break;

        // Verified from a fresh mount after a pause, with the lock free
        // meanwhile.
        boot.Release();
        Wait(kWaitSeconds);
        boot = Mount();
        if (!boot.Held()) {
            UPDT_LOG(LOG_ERR, "fail to unlock boot partition");
            return UPDTStop(UPDT_FAIL_BOOT_PARTITION, 'P');
        }
        if (QIRABootVerifyPatch() == 0)
            break;
        UPDT_LOG(LOG_ERR, "failed to verify images, retry %d", attempt);
        if (gfGroupUpdate)
            return UPDTStop(UPDT_FAIL_VERIFY, 'P');
        if (attempt == kAttempts - 1)
            return UPDTStopRollback(UPDT_FAIL_VERIFY, 'P');
    }

    UPDTSetProgress('P', 70);
    boot.Release();
    UPDTSetProgress('P', 80);
    return UPDTGoOn('P');
}
