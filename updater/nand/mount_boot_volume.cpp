// The mount of a branch's boot volume.
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "nand.h"
#include "qira_boot.h"
#include "updater.h"
#include "updt_shell.h"

int NandMountVolume(const char *szDevice, int fUbifs)
{
    struct stat st;
    const bool fUsable = lstat(QIRA_BOOT_MOUNT_POINT, &st) == 0 ? S_ISDIR(st.st_mode) : errno == ENOENT;
    if (!fUsable)
        UPDT_LOG(LOG_ERR, "[%s] is neither a directory nor absent", QIRA_BOOT_MOUNT_POINT);
    int ret = fUsable ? UPDTMountVolume(szDevice, QIRA_BOOT_MOUNT_POINT, fUbifs) : -1;
    if (ret != 0)
        UPDT_LOG(LOG_ERR, "Fail to mount [%s]", szDevice);
    return ret;
}
