// Install of the patch's boot files onto the UBI volume and their NAND
// partitions, with the volume's checksum file rebuilt from the patch's lines
// of the installed files.
#include <cstring>
#include <syslog.h>

#include "nand.h"
#include "qira_boot.h"
#include "qlibc_checksum.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_shell.h"

int UPDTInstallNandImages(void)
{
    if (UPDTBootMergeFileCreate() != 0)
        return -1;

    char szCmd[kNandTextSize];
    for (int i = 0; i < gnPatchInfo; i++) {
        const PATCHINFO &entry = grgPatchInfo[i];
        if (entry.fneedupdate != 1 || strcmp(entry.file, QLIBC_CHECKSUM_FILE_NAME) == 0)
            continue;
        // The lines of the file name.
        if (UPDTBootMergeChecksumLines(entry.file, szCmd, sizeof(szCmd)) != 0)
            return -1;
        if (const char *szDevice = NandMtdDevice(entry.part);
            szDevice != nullptr && NandRewriteMtd(szDevice, entry.file) != 0)
            return -1;
        if (UPDTRunFormatted(UPDT_TEST_WHOLE_STATUS, szCmd, sizeof(szCmd), "/bin/cp -f %s " QIRA_BOOT_MOUNT_POINT,
                             entry.file) != 0) {
            UPDT_LOG(LOG_ERR, "fail to install patch.");
            return -1;
        }
    }

    static const char kCopy[] =
        "/bin/cp -f " UPDT_BOOT_MERGE_FILE " " QIRA_BOOT_MOUNT_POINT "/" QLIBC_CHECKSUM_FILE_NAME;
    int ret = UPDTExecute(kCopy);
    if (ret < 0) {
        UPDT_LOG(LOG_ERR, "Fail to do command [%s], ret = %d [%m]", kCopy, ret);
        return -1;
    }
    return 0;
}
