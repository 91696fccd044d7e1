// Compares the CRC and size words that the last command wrote to the
// verifier's output file with an entry's fields.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "qlibc_checksum.h"
#include "qlibc_err.h"
#include "qlibc_scoped.h"
#include "checksum_line.h"

int ChecksumResultMatch(const char *szCrc, const char *szSize)
{
    // The file lies in world-writable /tmp: a symbolic link planted there is
    // not read through.
    qlibc::UniqueFd fd(open(QLIBC_CHECKSUM_TMP_PATH, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return QLIBC_ERR_OPEN_FAILED;
    qlibc::UniqueFile fp = qlibc::FdOpen(fd, "r");
    if (!fp)
        return QLIBC_ERR_OPEN_FAILED;

    char szLine[kChecksumLineSize];
    if (fgets(szLine, sizeof(szLine), fp.get()) == nullptr || szLine[0] == '\n' || szLine[0] == '\0')
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    std::string_view line(szLine);
    size_t pos = 0;
    std::string_view crc = ChecksumFieldNext(line, &pos, kChecksumNumberMax);
    std::string_view size = ChecksumFieldNext(line, &pos, kChecksumNumberMax);
    if (szCrc == nullptr || szSize == nullptr || crc.empty() || size.empty() || crc != szCrc || size != szSize)
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    return 0;
}
