// Format and partition table of the mSys flash.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "flashpart.h"
#include "updt_flashpart.h"

int UPDTMSysFormat(const uint32_t *rgUnits, int nUnits)
{
    static const char kName[] = "UPDTMSysFormat";
    if (nUnits != MSYS_PARTITION_COUNT || rgUnits == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", kName, __LINE__);
        return -1;
    }
    qlibc::UniqueFd fd(open(MSYS_DEVICE, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", kName, __LINE__, errno);
        return -1;
    }
    // The unit count is the request's argument itself.
    if (ioctl(fd.Get(), MSYS_IOC_FORMAT, static_cast<unsigned long>(MSYS_FLASH_UNITS)) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", kName, __LINE__, errno);
        return -1;
    }
    uint32_t rgSizes[MSYS_PARTITION_COUNT];
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        rgSizes[k] = rgUnits[k];
    if (ioctl(fd.Get(), MSYS_IOC_PARTITION, rgSizes) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", kName, __LINE__, errno);
        return -1;
    }
    return 0;
}
