// Flushes the file system of a directory to the disk.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"
#include "updt_replace.h"

bool ReplaceSyncFs(int fdDir, const char *szDir)
{
    if (syncfs(fdDir) == 0)
        return true;
    UPDT_LOG(LOG_ERR, "fail to sync the file system of [%s], errno=%d, %s", szDir, errno, strerror(errno));
    return false;
}

bool ReplaceSyncFileSystem(int fdDir, const char *szDir)
{
    return ReplaceSyncFs(fdDir, szDir) && ReplaceSync(fdDir, szDir);
}

int UPDTFlushFileSystem(const char *szDir)
{
    qlibc::UniqueFd dir = ReplaceOpenToSync(szDir, O_RDONLY | O_DIRECTORY);
    return dir.Valid() && ReplaceSyncFileSystem(dir.Get(), szDir) ? 0 : -1;
}
