// Replaces a file through a temporary name, or in place when it must.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"
#include "updt_replace.h"

namespace {

// The step's copy as it has always run, after the line that says why.
int CopyInPlace(const char *szName, const char *szDir, UPDT_REPLACE_COPY copy, void *pContext)
{
    UPDT_LOG(LOG_ERR, "no room for a second copy of [%s] on [%s]: copied in place", szName, szDir);
    return copy(pContext, nullptr);
}

// A temporary name of szTarget that is free now, into szTemp; false when
// every one stays taken.
bool FreeTempName(const char *szTarget, char (&szTemp)[kReplacePathSize])
{
    for (int i = 0; i < kUPDTReplaceAlternates; i++) {
        if (UPDTReplaceTempName(szTemp, sizeof(szTemp), szTarget, i) && UPDTReplaceClearLeftover(szTemp, szTarget) == 0)
            return true;
    }
    return false;
}

}  // namespace

int UPDTReplaceFile(const char *szTarget, const char *szSource, UPDT_REPLACE_COPY copy, void *pContext)
{
    // Nothing to copy: the step's copy fails as it always did, and writes
    // nothing.
    struct stat stSource;
    if (stat(szSource, &stSource) != 0)
        return copy(pContext, nullptr);

    char szDir[kReplacePathSize], szTemp[kReplacePathSize], szHolder[kReplacePathSize];
    const char *szName;
    if (!ReplaceSplitPath(szTarget, szDir, &szName))
        return CopyInPlace(szName, szDir, copy, pContext);
    // What a cut left beside the file goes before the room is measured: a
    // partial copy or an old file under its holding name takes the room
    // that the new copy needs, on a partition sized for one file's second
    // copy. A leftover that may share the file's storage stays.
    if (ReplaceSideName(szHolder, sizeof(szHolder), szTarget, "old"))
        UPDTReplaceClearLeftover(szHolder, szTarget);
    const bool fFree = FreeTempName(szTarget, szTemp);
    if (!UPDTReplaceHasRoom(szDir, stSource.st_size) || !fFree)
        return CopyInPlace(szName, szDir, copy, pContext);

    // A copy that fails, for want of room or otherwise, leaves its partial
    // file under the temporary name, which this run had freed: it goes, and
    // the step's own copy decides. The copy writes into the empty file made
    // there first.
    if (!ReplaceCreateEmpty(szTemp, stSource.st_mode & 0777) || copy(pContext, szTemp) != 0) {
        if (unlink(szTemp) != 0 && errno != ENOENT)
            UPDT_LOG(LOG_ERR, "fail to remove [%s], errno=%d, %s", szTemp, errno, strerror(errno));
        return CopyInPlace(szName, szDir, copy, pContext);
    }

    if (UPDTReplaceCommit(szTemp, szTarget) != 0) {
        // Before the rename the new file is still under its temporary name.
        struct stat st;
        if (lstat(szTemp, &st) == 0)
            unlink(szTemp);
        return -1;
    }
    return 0;
}
