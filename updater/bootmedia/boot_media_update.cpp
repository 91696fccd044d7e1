// The flash block without install-flag support: the boot medium chosen by
// the platform flags.
#include <syslog.h>

#include "bootmedia.h"
#include "updt_bootimg.h"
#include "updt_bootmedia.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_run.h"

UPDT_STEP_END UPDTBootMediaUpdate(int fNoChecksum)
{
    if (gfUbiRootVolume) {
        UPDTBootPatchInfoSetup();
    } else if (gfEmmcBoot) {
        for (int i = 0; i < UPDT_BOOT_PATCH_INFO_COUNT; i++)
            grgEmmcPatchInfo[i] = grgBootPatchInfo[i];
        gnEmmcPatchInfo = UPDT_BOOT_PATCH_INFO_COUNT;
        UPDT_LOG(LOG_ERR, "The Emmc exist.");
    }
    UPDT_STEP_END end = UPDTBootScriptStep();
    if (end.code != 0)
        return end;
    // Neither branch upgrades the boot loader or the BIOS.
    if (gfUbiRootVolume)
        end = UPDTUbiBranch();
    else if (gfEmmcBoot)
        end = BootMediaEmmcBranch(fNoChecksum);
    if (end.code == 0)
        UPDT_LOG(LOG_ERR, "==== Finish flash update ====");
    return end;
}
