// Two files compared chunk by chunk.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "flashpart.h"
#include "updt_flashpart.h"

namespace {

// Up to `cb` bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, unsigned char *pBuf, size_t cb)
{
    size_t done = 0;
    while (done < cb) {
        const ssize_t n = read(fd, pBuf + done, cb - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

int UPDTVerifyFile(const char *szFirst, const char *szSecond, long long llLength, size_t cbChunk)
{
    static const char kName[] = "UPDTVerifyFile";
    if (szFirst == nullptr || szSecond == nullptr || cbChunk == 0 || llLength == 0)
        return -1;
    qlibc::UniqueFd first = FlashOpen(szFirst, O_RDONLY, kName, __LINE__);
    if (!first.Valid())
        return -1;
    qlibc::UniqueFd second = FlashOpen(szSecond, O_RDONLY, kName, __LINE__);
    if (!second.Valid())
        return -1;
    qlibc::UniqueMalloc<unsigned char> bufFirst = FlashBuffer(cbChunk, kName, __LINE__);
    if (!bufFirst)
        return -1;
    qlibc::UniqueMalloc<unsigned char> bufSecond = FlashBuffer(cbChunk, kName, __LINE__);
    if (!bufSecond)
        return -1;

    long long llCompared = 0;
    for (;;) {
        const ssize_t cbRead = read(first.Get(), bufFirst.get(), cbChunk);
        if (cbRead == 0)
            break;
        if (cbRead < 0) {
            FLASH_LOG(LOG_ERR, kName, "read file [%s] error: (%d) %s.", szFirst, errno, strerror(errno));
            return -1;
        }
        errno = 0;
        if (ReadFull(second.Get(), bufSecond.get(), static_cast<size_t>(cbRead)) != cbRead) {
            FLASH_LOG(LOG_ERR, kName, "read file [%s] error: (%d) %s.", szSecond, errno, strerror(errno));
            return -1;
        }
        if (memcmp(bufFirst.get(), bufSecond.get(), static_cast<size_t>(cbRead)) != 0) {
            FLASH_LOG(LOG_ERR, kName, "compare file [%s] vs [%s] error at offset 0x%lld", szFirst, szSecond,
                      llCompared);
            return -1;
        }
        llCompared += cbRead;
        FlashAddDone(static_cast<uint64_t>(cbRead));
    }
    // A comparison cut short proves nothing.
    if (llCompared != llLength) {
        FlashLogShort(szFirst, llCompared, llLength, kName, __LINE__);
        return -1;
    }
    return 0;
}
