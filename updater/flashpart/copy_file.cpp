// A file copied over the start of an existing file or device, chunk by chunk.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "flashpart.h"
#include "updt_flashpart.h"

int UPDTCopyFile(const char *szSrc, const char *szDst, long long llLength, size_t cbChunk)
{
    static const char kName[] = "UPDTCopyFile";
    if (szSrc == nullptr || szDst == nullptr || cbChunk == 0 || llLength == 0)
        return -1;
    // The destination must exist: a device, or a file written from its start.
    qlibc::UniqueFd src = FlashOpen(szSrc, O_RDONLY, kName, __LINE__);
    if (!src.Valid())
        return -1;
    qlibc::UniqueFd dst = FlashOpen(szDst, O_WRONLY, kName, __LINE__);
    if (!dst.Valid())
        return -1;
    qlibc::UniqueMalloc<unsigned char> buf = FlashBuffer(cbChunk, kName, __LINE__);
    if (!buf)
        return -1;

    long long llCopied = 0;
    for (;;) {
        const ssize_t cbRead = read(src.Get(), buf.get(), cbChunk);
        if (cbRead == 0)
            break;
        if (cbRead < 0) {
            FLASH_LOG(LOG_ERR, kName, "read file [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
            return -1;
        }
        if (write(dst.Get(), buf.get(), static_cast<size_t>(cbRead)) != cbRead) {
            FLASH_LOG(LOG_ERR, kName, "write file [%s] error: (%d) %s.", szDst, errno, strerror(errno));
            return -1;
        }
        llCopied += cbRead;
        FlashAddDone(static_cast<uint64_t>(cbRead));
    }
    // A copy cut short is no copy.
    if (llCopied != llLength) {
        FlashLogShort(szSrc, llCopied, llLength, kName, __LINE__);
        return -1;
    }
    return 0;
}
