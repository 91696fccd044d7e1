// Appends one line to a log file and forces it to the disk.
#include <cstdio>
#include <unistd.h>

#include "qlibc_err.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "error_log_set";

int QLIBCErrorLogSet(const char *path, const char *text)
{
    if (text == nullptr || path == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    qlibc::UniqueFile fp(fopen(path, "a+"));
    if (!fp)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, -1);
    if (fputs(text, fp.get()) == EOF || fputs("\n", fp.get()) == EOF)
        return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, -1);
    // A line that never reached the disk has not been written.
    bool ok = fflush(fp.get()) == 0;
    ok = fsync(fileno(fp.get())) == 0 && ok;
    ok = fclose(fp.release()) == 0 && ok;
    if (!ok)
        return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, -1);
    return 0;
}
