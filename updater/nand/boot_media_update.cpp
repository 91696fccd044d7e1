// The flash block without install-flag support: the boot medium chosen by
// the platform flags.
#include <syslog.h>

#include "nand.h"
#include "updater.h"
#include "updt_bootimg.h"
#include "updt_nand.h"
#include "updt_report.h"

int UPDTBootMediaUpdate(int fNoChecksum)
{
    if (gfUbiRootVolume) {
        UPDTBootPatchInfoSetup();
    } else if (gfEmmcBoot) {
        for (int i = 0; i < UPDT_BOOT_PATCH_INFO_COUNT; i++)
            grgEmmcPatchInfo[i] = grgBootPatchInfo[i];
        gnEmmcPatchInfo = UPDT_BOOT_PATCH_INFO_COUNT;
        UPDT_LOG(LOG_ERR, "The Emmc exist.");
    }
    UPDTSetProgress('A', 10);
    UPDTSetProgress('P', 0);
    if (QIRARedBootUpdCheckAndApply() != 0) {
        UPDT_LOG(LOG_ERR, "fail to check if the uboot update is needed");
        return 19;
    }

    // Neither branch upgrades the boot loader or the BIOS.
    int code = 0;
    if (gfUbiRootVolume)
        code = NandUbiBranch();
    else if (gfEmmcBoot)
        code = NandEmmcBranch(fNoChecksum);
    if (code == 0)
        UPDT_LOG(LOG_ERR, "==== Finish flash update ====");
    return code;
}
