// The device that holds the system partition.
#include <cstdio>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_conf.h"
#include "qlibc_fs.h"

static const char kQlibcSource[] = "disk_sys_device_path_get";

int DiskSysDevicePathGet(char *szDevPath, size_t cbDevPath)
{
    const int fRaid = QLIBCConfSupportRaid();
    if (szDevPath == nullptr || cbDevPath == 0) {
        QLIBC_LOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    int len = fRaid ? snprintf(szDevPath, cbDevPath, "%s", "/dev/md0")
                    : snprintf(szDevPath, cbDevPath, "%s/%sa1", "/dev", "sd");
    // A cut device path names another device ("/dev/sda1" cut is the whole
    // disk "/dev/sda"): hand back nothing rather than that.
    if (len < 0 || static_cast<size_t>(len) >= cbDevPath) {
        QLIBC_LOG(LOG_ERR, "buffer of %zu bytes is too small for the system device path", cbDevPath);
        szDevPath[0] = '\0';
        return -1;
    }
    return 0;
}
