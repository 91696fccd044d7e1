// Gives a temporary name an empty file of its own before a copy fills it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"

bool ReplaceCreateEmpty(const char *szTemp, mode_t mode)
{
    qlibc::UniqueFd file(open(szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.Valid()) {
        UPDT_LOG(LOG_ERR, "fail to create [%s], errno=%d, %s", szTemp, errno, strerror(errno));
        return false;
    }
    char szDir[kReplacePathSize];
    const char *szName;
    if (!ReplaceSync(file.Get(), szTemp) || !ReplaceSplitPath(szTemp, szDir, &szName))
        return false;
    qlibc::UniqueFd dir = ReplaceOpenToSync(szDir, O_RDONLY | O_DIRECTORY);
    return dir.Valid() && ReplaceSyncFileSystem(dir.Get(), szDir);
}
