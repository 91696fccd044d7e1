// Frees a temporary name that an earlier run left taken.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"
#include "updt_replace.h"

int UPDTReplaceClearLeftover(const char *szTemp, const char *szTarget)
{
    struct stat st;
    if (lstat(szTemp, &st) != 0 && errno == ENOENT)
        return 0;
    // A cut between the two directory writes of a rename leaves the
    // temporary name and the target on one file: removing the name would
    // free what the target still holds.
    if (UPDTReplaceSharesStorage(szTemp, szTarget)) {
        UPDT_LOG(LOG_ERR, "keeping [%s]: it may share its storage with [%s]", szTemp, szTarget);
        return 1;
    }
    if (unlink(szTemp) != 0) {
        UPDT_LOG(LOG_ERR, "fail to remove [%s], errno=%d, %s", szTemp, errno, strerror(errno));
        return 1;
    }
    // The name is free on the disk before a new file takes it.
    char szDir[kReplacePathSize];
    const char *szName;
    if (!ReplaceSplitPath(szTemp, szDir, &szName))
        return 1;
    qlibc::UniqueFd dir = ReplaceOpenToSync(szDir, O_RDONLY | O_DIRECTORY);
    return dir.Valid() && ReplaceSyncFileSystem(dir.Get(), szDir) ? 0 : 1;
}
