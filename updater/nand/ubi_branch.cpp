// The UBI branch: the boot files on the UBI volume and, for the kernel, the
// ramdisk and the vendor image, on their NAND partitions.
#include <syslog.h>

#include "qira_boot.h"
#include "updt_bootimg.h"
#include "updt_bootmedia.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"

// Every way out after the mount unmounts the volume (its result not looked
// at); the progress of a success goes on after the unmount.
UPDT_STEP_END UPDTUbiBranch(void)
{
    updt::ScopedVolumeMount volume(UPDTMountBootVolume(UPDT_UBI_BOOT_VOLUME, 1), QIRA_BOOT_MOUNT_POINT);
    if (!volume.Held())
        return UPDTStop(UPDT_FAIL_BOOT_PARTITION, 'P');
    UPDTSetProgress('P', 10);

    if (QIRABootInitPatch(grgPatchInfo, gnPatchInfo) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to initialize patch info");
        return UPDTStop(UPDT_FAIL_PATCH_INFO, 'P');
    }
    UPDTSetProgress('P', 30);

    // Made in a group update too: the restore needs it.
    if (UPDTBackupBootImages(grgPatchInfo, gnPatchInfo) != 0) {
        UPDT_LOG(LOG_ERR, "failed to backup images");
        return UPDTStop(UPDT_FAIL_BACKUP, 'P');
    }
    UPDTSetProgress('P', 40);

    if (UPDTInstallNandImages() != 0) {
        UPDT_LOG(LOG_ERR, "failed to install images");
        UPDTRestoreNandImages();
        return UPDTStop(UPDT_FAIL_INSTALL, 'P');
    }
    UPDTSetProgress('P', 60);

    // A failed verification puts the old files back on this volume and its
    // partitions, as a failed install does: the run's rollback would work on
    // the second boot partition, another medium, and would remove the backup.
    if (!gfGroupUpdate && QIRAUbifsVolumeVerifyPatch() != 0) {
        UPDT_LOG(LOG_ERR, "failed to verify images");
        UPDTRestoreNandImages();
        return UPDTStop(UPDT_FAIL_VERIFY, 'P');
    }

    UPDTSetProgress('P', 70);
    volume.Release();
    UPDTSetProgress('P', 80);
    UPDTSetProgress('P', 100);
    return UPDTGoOn('P');
}
