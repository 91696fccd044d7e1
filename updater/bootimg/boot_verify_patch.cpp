// Verification of the mounted boot partition against its checksum file.
#include <syslog.h>

#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "updt_bootimg.h"

int QIRABootVerifyPatch(void)
{
    if (ChecksumDirVerify(QIRA_BOOT_MOUNT_POINT) == 0)
        return 0;
    syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "QIRABootVerifyPatch", __LINE__);
    return -1;
}
