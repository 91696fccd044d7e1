// Verifies a directory against its checksum file, the summary line optional.
#include "qlibc_checksum.h"
#include "qlibc_err.h"

int ChecksumDirVerify(const char *szDir)
{
    if (szDir == nullptr || szDir[0] == '\0')
        return QLIBC_ERR_CHECKSUM_PARAMETER;
    return ChecksumFileVerify(szDir, 0);
}
