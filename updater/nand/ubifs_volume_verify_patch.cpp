// Verification of the UBI volume and of the NAND partitions written with it.
#include <syslog.h>

#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "qlibc_err.h"
#include "updt_log.h"
#include "updt_nand.h"

int QIRAUbifsVolumeVerifyPatch(void)
{
    if (ChecksumDirVerify(QIRA_BOOT_MOUNT_POINT) != 0) {
        QLIBC_LOG_AT(LOG_ERR, "QIRAUbifsVolumeVerifyPatch", ": fail to copy checksum file.");
        return -1;
    }
    if (UPDTVerifyMtdImages() != 0) {
        UPDT_LOG(LOG_ERR, "Fail to verify MTD image");
        return -1;
    }
    return 0;
}
