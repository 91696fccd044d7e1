// Verification of the mounted boot partition against its checksum file.
#include <syslog.h>

#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "qlibc_err.h"
#include "updt_bootimg.h"

int QIRABootVerifyPatch(void)
{
    if (ChecksumDirVerify(QIRA_BOOT_MOUNT_POINT) == 0)
        return 0;
    QLIBC_LOG_AT(LOG_ERR, "QIRABootVerifyPatch", ": fail to copy checksum file.");
    return -1;
}
