// Flushes of single files and directories, each failure logged with errno.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"

qlibc::UniqueFd ReplaceOpenToSync(const char *szPath, int flags)
{
    qlibc::UniqueFd fd(open(szPath, flags | O_CLOEXEC));
    if (!fd.Valid())
        UPDT_LOG(LOG_ERR, "fail to open [%s] to sync it, errno=%d, %s", szPath, errno, strerror(errno));
    return fd;
}

bool ReplaceSync(int fd, const char *szPath)
{
    if (fsync(fd) == 0)
        return true;
    UPDT_LOG(LOG_ERR, "fail to sync [%s], errno=%d, %s", szPath, errno, strerror(errno));
    return false;
}
