// Format and partition table of the mSys flash.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"

int UPDTMSysFormat(const uint32_t *rgUnits, int nUnits)
{
    static const char kName[] = "UPDTMSysFormat";
    if (nUnits != MSYS_PARTITION_COUNT || rgUnits == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error");
        return -1;
    }
    qlibc::UniqueFd fd(open(MSYS_DEVICE, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    // The unit count is the request's argument itself.
    if (ioctl(fd.Get(), MSYS_IOC_FORMAT, static_cast<unsigned long>(MSYS_FLASH_UNITS)) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": failed to format, errno = %d", errno);
        return -1;
    }
    uint32_t rgSizes[MSYS_PARTITION_COUNT];
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        rgSizes[k] = rgUnits[k];
    if (ioctl(fd.Get(), MSYS_IOC_PARTITION, rgSizes) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}
