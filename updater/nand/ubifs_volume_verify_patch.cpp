// Verification of the UBI volume and of the NAND partitions written with it.
#include <syslog.h>

#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "updater.h"
#include "updt_nand.h"

int QIRAUbifsVolumeVerifyPatch(void)
{
    if (ChecksumDirVerify(QIRA_BOOT_MOUNT_POINT) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "QIRAUbifsVolumeVerifyPatch", __LINE__);
        return -1;
    }
    if (UPDTVerifyMtdImages() != 0) {
        UPDT_LOG(LOG_ERR, "Fail to verify MTD image");
        return -1;
    }
    return 0;
}
