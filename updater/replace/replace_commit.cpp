// Puts a complete temporary file in the place of the file it replaces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"
#include "updt_replace.h"

int UPDTReplaceCommit(const char *szTemp, const char *szTarget)
{
    char szDir[kReplacePathSize];
    const char *szName;
    if (!ReplaceSplitPath(szTarget, szDir, &szName)) {
        UPDT_LOG(LOG_ERR, "fail to sync the directory of [%s]: its name is too long", szTarget);
        return -1;
    }

    // The new file's data (and on vfat its cluster chain and entry), then
    // the entry of its temporary name.
    qlibc::UniqueFd temp = ReplaceOpenToSync(szTemp, O_RDONLY | O_NOFOLLOW);
    if (!temp.Valid() || !ReplaceSync(temp.Get(), szTemp))
        return -1;
    qlibc::UniqueFd dir = ReplaceOpenToSync(szDir, O_RDONLY | O_DIRECTORY);
    if (!dir.Valid() || !ReplaceSync(dir.Get(), szDir))
        return -1;

    // The old file stays referenced until the directory that no longer
    // names it is on the disk: its storage must not be freed before.
    qlibc::UniqueFd old(open(szTarget, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old.Valid() && errno != ENOENT) {
        UPDT_LOG(LOG_ERR, "fail to open [%s] to hold it, errno=%d, %s", szTarget, errno, strerror(errno));
        return -1;
    }

    if (rename(szTemp, szTarget) != 0) {
        UPDT_LOG(LOG_ERR, "fail to rename [%s] to [%s], errno=%d, %s", szTemp, szTarget, errno, strerror(errno));
        return -1;
    }
    // The directory write that switches the name (ext2), or the removal of
    // the temporary entry (vfat); then the file's own inode write, which on
    // vfat alone rewrites the target's entry.
    if (!ReplaceSync(dir.Get(), szDir) || !ReplaceSync(temp.Get(), szTarget))
        return -1;
    old.Reset();
    return 0;
}
