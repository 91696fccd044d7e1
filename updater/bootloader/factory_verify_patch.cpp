// Verifies the mounted first boot partition against its checksum files.
#include <syslog.h>

#include "bootloader_files.h"
#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "qlibc_err.h"
#include "updt_bootloader.h"

namespace {

const char kStep[] = "QIRAFactoryVerifyPatch";

}  // namespace

int QIRAFactoryVerifyPatch(int mask)
{
    if (mask == 0) {
        QLIBC_LOG_AT(LOG_ERR, kStep, ": invalid parameters.");
        return -1;
    }
    if ((mask & 1) != 0 && ChecksumDirVerify(UPDT_PART1_LOADER_DIR) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kStep, ": fail to verify checksum.");
        return -1;
    }
    if (mask > 1 && ChecksumDirVerify(QIRA_BOOT_MOUNT_POINT) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kStep, ": fail to verify checksum.");
        return -1;
    }
    return 0;
}
