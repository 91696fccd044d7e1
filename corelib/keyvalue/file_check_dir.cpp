// Tests whether an absolute path names a directory.
#include <sys/stat.h>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_keyvalue.h"

static const char kQlibcSource[] = "file_check_dir";

// Returns 1 only when stat finds a directory, following symbolic links, and 0 for everything else.
// "/" alone is refused with the parameter error recorded, while a stat failure records nothing.
int QLIBCFileCheckDir(const char *szPath)
{
    if (szPath == nullptr || szPath[0] != '/' || szPath[1] == '\0') {
        QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETER);
        QLIBC_LOG(LOG_ERR, "Parameters error. [0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrFileGet(), QLIBCErrLineGet());
        return 0;
    }
    struct stat st;
    if (stat(szPath, &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
