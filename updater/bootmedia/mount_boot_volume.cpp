// The mount of a branch's boot volume.
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qira_boot.h"
#include "updt_bootmedia.h"
#include "updt_log.h"
#include "updt_shell.h"

// The mount point lies in world-writable /tmp: it is made first if absent,
// and then serves only as a real directory of root's own, which nobody else
// can rename and swap for a link before the mount follows it.
int UPDTMountBootVolume(const char *szDevice, int fUbifs)
{
    struct stat st;
    const bool fUsable = (mkdir(QIRA_BOOT_MOUNT_POINT, 0755) == 0 || errno == EEXIST) &&
                         lstat(QIRA_BOOT_MOUNT_POINT, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (!fUsable)
        UPDT_LOG(LOG_ERR, "[%s] is not a directory of root's own", QIRA_BOOT_MOUNT_POINT);
    int ret = fUsable ? UPDTMountVolume(szDevice, QIRA_BOOT_MOUNT_POINT, fUbifs) : -1;
    if (ret != 0)
        UPDT_LOG(LOG_ERR, "Fail to mount [%s]", szDevice);
    return ret;
}
