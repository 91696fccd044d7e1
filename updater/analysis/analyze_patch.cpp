// Decides, before anything is changed, whether the patch may be installed.
#include <strings.h>
#include <syslog.h>

#include "qlibc_keyvalue.h"
#include "updt_analysis.h"
#include "updt_log.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"
#include "updt_step.h"
#include "updt_version.h"

int UPDTAnalyzePatch(int fNetInstall, UPDT_PATCH_VERSION *pPatch)
{
    int result = 0;
    int err = 0;
    UPDT_SYS_VERSION sys{};
    UPDT_SYS_VERSION disk{};

    *pPatch = UPDT_PATCH_VERSION{};
    if (UPDTGetPatchVersion(gszPatchDir, pPatch, &err) != 0) {
        result = err;
        goto end;
    }
    if (!UPDTCheckSysPartSpace(pPatch->extractSize)) {
        UPDTSetExtraMessage(UPDT_MSG_SYS_VOLUME_INSUFFICIENT);
        result = UPDT_FAIL_NO_ROOM;
        goto end;
    }
    if (UPDTGetSysVersion("/", &sys, &err) != 0) {
        result = err;
        goto end;
    }
    if (UPDTCheckVersion(&sys, pPatch, fNetInstall, 0, &err) != 0) {
        result = err;
        goto end;
    }
    if (strncasecmp(sys.szUnique, pPatch->szUnique, 128) != 0) {
        UPDT_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.szUnique, pPatch->szUnique);
        result = UPDT_FAIL_MODEL;
        goto end;
    }
    if (!fNetInstall)
        goto end;
    if (QLIBCFileCheckDir("/var/packages/Python") == 1 && CheckPackageSize(pPatch) != 0) {
        result = UPDT_FAIL_NO_ROOM;
        goto end;
    }
    if (gfUbiRootVolume)
        goto end;

    if (UPDTMountSystemPartition() != 0) {
        result = UPDT_FAIL_MOUNT_DISK;
        goto end;
    }
    // A disk without a readable system has nothing to refuse.
    if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &disk, &err) != 0)
        goto end;
    if (UPDTCheckVersion(&disk, pPatch, fNetInstall, 1, &err) != 0)
        result = err;

end:
    if (fNetInstall && !gfUbiRootVolume)
        UPDTUmountForce(UPDT_ROOT_MOUNT);
    return result;
}
