// Puts a complete temporary file in the place of the file it replaces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "replace.h"
#include "updt_log.h"
#include "updt_replace.h"

namespace {

// Gives the old file at szTarget a second name, szHolder, on the disk
// before the rename takes the first: ext2 without a journal writes a
// directory and the inodes it names in no order of their own, and the old
// file must never be an inode that no entry names while it still holds
// its bytes (the preening check gives up on it), nor one whose link count
// reads 0 while the name still points at it (the check then clears the
// name). An earlier run's holder that may share the target's storage is
// used as it is. 1 held, 0 not (vfat has no links: the open descriptor is
// all that holds the old file there), -1 when the new name could not be
// flushed (logged; the name is taken back).
int HoldByName(const char *szTarget, const char *szHolder, int fdDir, const char *szDir)
{
    if (UPDTReplaceClearLeftover(szHolder, szTarget) != 0)
        return UPDTReplaceSharesStorage(szHolder, szTarget) ? 1 : 0;
    if (link(szTarget, szHolder) != 0)
        return 0;
    if (ReplaceSyncFileSystem(fdDir, szDir))
        return 1;
    unlink(szHolder);
    return -1;
}

// Lets go of the old file under its holding name, in two flushed steps: its
// bytes first (an empty inode that no entry names is cleared by the
// preening check), then the name. Bytes that another name still holds (a
// leftover kept because it may share them) stay. A failure leaves the
// holder for the next run to remove; the new file is in place already.
void ReleaseHolder(const char *szHolder, int fdDir, const char *szDir)
{
    {
        qlibc::UniqueFd holder(open(szHolder, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (!holder.Valid() || fstat(holder.Get(), &st) != 0) {
            UPDT_LOG(LOG_ERR, "fail to empty [%s], errno=%d, %s", szHolder, errno, strerror(errno));
            return;
        }
        if (st.st_nlink == 1) {
            if (ftruncate(holder.Get(), 0) != 0) {
                UPDT_LOG(LOG_ERR, "fail to empty [%s], errno=%d, %s", szHolder, errno, strerror(errno));
                return;
            }
            if (!ReplaceSync(holder.Get(), szHolder) || !ReplaceSyncFileSystem(fdDir, szDir))
                return;
        }
    }
    if (unlink(szHolder) != 0) {
        UPDT_LOG(LOG_ERR, "fail to remove [%s], errno=%d, %s", szHolder, errno, strerror(errno));
        return;
    }
    ReplaceSyncFileSystem(fdDir, szDir);
}

}  // namespace

int UPDTReplaceCommit(const char *szTemp, const char *szTarget)
{
    char szDir[kReplacePathSize], szHolder[kReplacePathSize];
    const char *szName;
    if (!ReplaceSplitPath(szTarget, szDir, &szName) || !ReplaceSideName(szHolder, sizeof(szHolder), szTarget, "old")) {
        UPDT_LOG(LOG_ERR, "fail to sync the directory of [%s]: its name is too long", szTarget);
        return -1;
    }

    // The new file's data and its inode or entry, then everything else the
    // file system holds for it (the bitmaps that give its blocks to it, the
    // entry of its temporary name), with the disk's cache flushed.
    qlibc::UniqueFd temp = ReplaceOpenToSync(szTemp, O_RDONLY | O_NOFOLLOW);
    if (!temp.Valid() || !ReplaceSync(temp.Get(), szTemp))
        return -1;
    qlibc::UniqueFd dir = ReplaceOpenToSync(szDir, O_RDONLY | O_DIRECTORY);
    if (!dir.Valid() || !ReplaceSyncFileSystem(dir.Get(), szDir))
        return -1;

    // The old file stays referenced until the directory that no longer
    // names it is on the disk: its storage must not be freed, and taken by
    // the next file written, before. An open descriptor holds it in every
    // file system; a second name holds it on the disk too, where there are
    // links.
    qlibc::UniqueFd old(open(szTarget, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old.Valid() && errno != ENOENT) {
        UPDT_LOG(LOG_ERR, "fail to open [%s] to hold it, errno=%d, %s", szTarget, errno, strerror(errno));
        return -1;
    }
    const int held = old.Valid() ? HoldByName(szTarget, szHolder, dir.Get(), szDir) : 0;
    if (held < 0)
        return -1;

    if (rename(szTemp, szTarget) != 0) {
        UPDT_LOG(LOG_ERR, "fail to rename [%s] to [%s], errno=%d, %s", szTemp, szTarget, errno, strerror(errno));
        if (held > 0)
            unlink(szHolder);
        return -1;
    }
    // The directory write that switches the name (ext2), or the removal of
    // the temporary entry (vfat); then the file's own inode write, which on
    // vfat alone rewrites the target's entry; then the file system, whose
    // syncfs ends with the cache flush that ext2's fsyncs may leave out.
    if (!ReplaceSync(dir.Get(), szDir) || !ReplaceSync(temp.Get(), szTarget) || !ReplaceSyncFs(dir.Get(), szDir))
        return -1;
    // Let go: the descriptor first, so that the holder's removal is what
    // frees the old file, and that is flushed too.
    old.Reset();
    if (held > 0)
        ReleaseHolder(szHolder, dir.Get(), szDir);
    return 0;
}
