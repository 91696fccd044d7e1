// The eMMC branch: the boot files on the eMMC volume.
#include <syslog.h>

#include "bootmedia.h"
#include "qira_boot.h"
#include "updt_bootimg.h"
#include "updt_bootmedia.h"
#include "updt_log.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"

namespace {

// A failed step after the mount: the old files go back unless this is a
// group update, which made no backup (a restore without one would remove
// files the install never touched), and the run ends with `code`; the volume
// is unmounted after the restore, on the way out.
UPDT_STEP_END Stop(int code, bool fRestore)
{
    if (fRestore && !gfGroupUpdate)
        UPDTRestoreBootImages(grgEmmcPatchInfo, gnEmmcPatchInfo);
    return UPDTStop(code, 'P');
}

}  // namespace

// Every way out after the mount unmounts the volume (its result not looked
// at).
UPDT_STEP_END BootMediaEmmcBranch(int fNoChecksum)
{
    updt::ScopedVolumeMount volume(UPDTMountBootVolume(UPDT_EMMC_BOOT_VOLUME, 0), QIRA_BOOT_MOUNT_POINT);
    if (!volume.Held())
        return UPDTStop(UPDT_FAIL_BOOT_PARTITION, 'P');
    UPDTSetProgress('P', 10);

    if (QIRABootInitPatch(grgEmmcPatchInfo, gnEmmcPatchInfo) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to initialize patch info");
        return Stop(UPDT_FAIL_PATCH_INFO, false);
    }
    UPDTSetProgress('P', 20);

    if (!gfGroupUpdate && UPDTBackupBootImages(grgEmmcPatchInfo, gnEmmcPatchInfo) != 0) {
        UPDT_LOG(LOG_ERR, "failed to backup images");
        return Stop(UPDT_FAIL_BACKUP, false);
    }
    UPDTSetProgress('P', 30);

    if (UPDTInstallBootImages(grgEmmcPatchInfo, gnEmmcPatchInfo, fNoChecksum) != 0) {
        UPDT_LOG(LOG_ERR, "failed to install images");
        return Stop(UPDT_FAIL_INSTALL, true);
    }
    UPDTSetProgress('P', 40);

    // Verified also with -r, against the volume's checksum file as it is.
    if (QIRABootVerifyPatch() != 0) {
        UPDT_LOG(LOG_ERR, "failed to verify images");
        return Stop(UPDT_FAIL_VERIFY, true);
    }

    UPDTSetProgress('P', 50);
    volume.Release();
    return UPDTGoOn('P');
}
