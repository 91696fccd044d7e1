// Flushes the file system of a directory to the disk.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"
#include "updt_replace.h"

int UPDTFlushFileSystem(const char *szDir)
{
    qlibc::UniqueFd dir = ReplaceOpenToSync(szDir, O_RDONLY | O_DIRECTORY);
    if (!dir.Valid())
        return -1;
    // syncfs writes everything the file system holds; on vfat only the
    // fsync that follows sends the disk its cache flush.
    if (syncfs(dir.Get()) != 0) {
        UPDT_LOG(LOG_ERR, "fail to sync the file system of [%s], errno=%d, %s", szDir, errno, strerror(errno));
        return -1;
    }
    return ReplaceSync(dir.Get(), szDir) ? 0 : -1;
}
