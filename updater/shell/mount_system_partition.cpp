// The system partition of the disk mounted at "/tmpRoot".
#include <syslog.h>

#include "qlibc_fs.h"
#include "updt_log.h"
#include "updt_shell.h"

int UPDTMountSystemPartition(void)
{
    char szDevPath[32] = {};
    DiskSysDevicePathGet(szDevPath, sizeof(szDevPath));
    if (UPDTMountRootPartition(szDevPath) != 0) {
        UPDT_LOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        return -1;
    }
    return 0;
}
