// The UBI branch: the boot files on the UBI volume and, for the kernel, the
// ramdisk and the vendor image, on their NAND partitions.
#include <syslog.h>

#include "nand.h"
#include "qira_boot.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"

namespace {

// A failed step after the mount: the volume is unmounted (its result not
// looked at) and the run ends with `code`.
int Stop(int code)
{
    UPDTUmountForce(QIRA_BOOT_MOUNT_POINT);
    return code;
}

}  // namespace

int NandUbiBranch(void)
{
    if (NandMountVolume(UPDT_UBI_BOOT_VOLUME, 1) != 0)
        return 21;
    UPDTSetProgress('P', 10);

    if (QIRABootInitPatch(grgPatchInfo, UPDT_BOOT_PATCH_INFO_COUNT) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to initialize patch info");
        return Stop(19);
    }
    UPDTSetProgress('P', 30);

    // Made in a group update too: the restore needs it.
    if (UPDTBackupBootImages(grgPatchInfo, UPDT_BOOT_PATCH_INFO_COUNT) != 0) {
        UPDT_LOG(LOG_ERR, "failed to backup images");
        return Stop(15);
    }
    UPDTSetProgress('P', 40);

    if (UPDTInstallNandImages() != 0) {
        UPDT_LOG(LOG_ERR, "failed to install images");
        UPDTRestoreNandImages();
        return Stop(16);
    }
    UPDTSetProgress('P', 60);

    // A failed verification puts the old files back on this volume and its
    // partitions, as a failed install does: the run's rollback would work on
    // the second boot partition, another medium, and would remove the backup.
    if (!gfGroupUpdate && QIRAUbifsVolumeVerifyPatch() != 0) {
        UPDT_LOG(LOG_ERR, "failed to verify images");
        UPDTRestoreNandImages();
        return Stop(21);
    }

    UPDTSetProgress('P', 70);
    UPDTUmountForce(QIRA_BOOT_MOUNT_POINT);
    UPDTSetProgress('P', 80);
    UPDTSetProgress('P', 100);
    return 0;
}
