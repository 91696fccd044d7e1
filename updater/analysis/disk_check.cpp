// -d: the system installed on the disk checked against the VERSION file in
// the upgrade directory.
#include <syslog.h>

#include "updt_analysis.h"
#include "updt_log.h"
#include "updt_run.h"
#include "updt_shell.h"
#include "updt_step.h"
#include "updt_version.h"

int UPDTDiskCheck(void)
{
    if (!gfNetInstall) {
        UPDT_LOG(LOG_ERR, "Bad parameters: is network install: %d", gfNetInstall);
        return -1;
    }

    int code = 0;
    int mounted;
    if (gfUbiRootVolume) {
        mounted = UPDTMountVolume("ubi0:rootfs", UPDT_ROOT_MOUNT, 1) == 0;
        if (!mounted)
            UPDT_LOG(LOG_ERR, "Fail to mount ubifs root on [%s]", UPDT_ROOT_MOUNT);
    } else {
        mounted = UPDTMountSystemPartition() == 0;
    }

    if (!mounted) {
        code = UPDT_FAIL_MOUNT_DISK;
    } else {
        UPDT_SYS_VERSION sys{};
        UPDT_PATCH_VERSION patch{};
        int err = 0;
        if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &err) != 0)
            code = 0;  // no readable system on the disk: nothing to refuse
        else if (UPDTGetPatchVersion(gszUpgradeDir, &patch, &err) != 0)
            code = err;
        else if (UPDTCheckVersion(&sys, &patch, gfNetInstall, 1, &err) != 0)
            code = err;
        else
            code = 0;
    }

    UPDTUmountForce(UPDT_ROOT_MOUNT);
    return code;
}
