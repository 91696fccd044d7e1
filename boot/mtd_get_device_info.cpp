// Asks the kernel for the geometry of an MTD flash device.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "qira_mtd.h"
#include "qlibc_err.h"
#include "qlibc_scoped.h"

static_assert(sizeof(struct mtd_info_user) == 32, "MEMGETINFO fills 32 bytes");
static_assert(MEMGETINFO == 0x80204D01, "the request the MTD driver answers");

int QIRAMTDGetDeviceInfo(const char *szPath, void *pBuf, unsigned int cbBuf)
{
    static const char kFunc[] = "QIRAMTDGetDeviceInfo";
    // The buffer must hold at least an mtd_info_user; a larger one is accepted.
    if (pBuf == nullptr || szPath == nullptr || cbBuf < sizeof(struct mtd_info_user)) {
        QLIBC_LOG_AT(LOG_ERR, kFunc, ": parameter error");
        return -1;
    }
    // The whole buffer is zeroed first, so bytes past the structure read as 0, and a failure
    // further on still leaves a buffer that was cleared.
    memset(pBuf, 0, cbBuf);

    qlibc::UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        QLIBC_LOG_AT(LOG_ERR, kFunc, ": fail to open mtd device, errno = %d", errno);
        return -1;
    }
    // Success returns 0, and pBuf then holds the driver's answer.
    if (ioctl(fd.Get(), MEMGETINFO, pBuf) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kFunc, ": fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}
