// Reads one line from a pipe, retrying reads interrupted by a signal.
#include <cerrno>
#include <cstdio>

#include "qlibc_err.h"
#include "qlibc_proc.h"

static const char kQlibcSource[] = "proc_fgets";

char *QLIBCProcFgets(char *szBuf, int cbBuf, FILE *pStream)
{
    int savedErrno = errno;
    if (cbBuf <= 0 || szBuf == nullptr || pStream == nullptr) {
        QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETER);
        errno = savedErrno;
        return nullptr;
    }
    char *line = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        line = fgets(szBuf, cbBuf, pStream);
        if (line != nullptr || errno != EINTR)
            break;
    }
    errno = savedErrno;
    return line;
}
