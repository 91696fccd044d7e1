// What the chunked copy and comparison share: their files, their buffers,
// their progress and their messages.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <syslog.h>

#include "flashpart.h"
#include "updt_flashpart.h"
#include "updt_log.h"
#include "updt_report.h"

qlibc::UniqueFd FlashOpen(const char *szPath, int flags, const char *szOp, int line)
{
    qlibc::UniqueFd fd(open(szPath, flags | O_CLOEXEC));
    if (!fd.Valid())
        FLASH_LOG_LINE(LOG_ERR, line, szOp, "open [%s] error: (%d) %s.", szPath, errno, strerror(errno));
    return fd;
}

qlibc::UniqueMalloc<unsigned char> FlashBuffer(size_t cb, const char *szOp, int line)
{
    qlibc::UniqueMalloc<unsigned char> buf(static_cast<unsigned char *>(malloc(cb)));
    if (!buf)
        FLASH_LOG_LINE(LOG_ERR, line, szOp, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(cb), errno,
                       strerror(errno));
    return buf;
}

void FlashAddDone(uint64_t cb)
{
    gDoneBytes += cb;
    if (gTotalBytes == 0)
        return;
    const uint64_t value = 60 + gDoneBytes * 40 / gTotalBytes;
    UPDTSetProgress('P', static_cast<int>(std::min<uint64_t>(value, 100)));
}

void FlashLogShort(const char *szPath, long long llDone, long long llLength, const char *szOp, int line)
{
    FLASH_LOG_LINE(LOG_ERR, line, szOp, "read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", szPath, llDone,
                   llLength, errno, strerror(errno));
}
