// What the replace operations share (private to this folder).
#ifndef UPDT_REPLACE_PRIVATE_H
#define UPDT_REPLACE_PRIVATE_H

#include <cstddef>
#include <sys/types.h>

#include "qlibc_scoped.h"

// Paths of the replace operations.
inline constexpr size_t kReplacePathSize = 4096;

// The directory of szPath into szDir ("." when it names none, "/" for a name
// at the top) and, through pszName, where its last component starts. false,
// with an empty szDir, when the directory does not fit.
bool ReplaceSplitPath(const char *szPath, char (&szDir)[kReplacePathSize], const char **pszName);

// "/dir/.NAME.SUFFIX" for szTarget "/dir/NAME" into szOut; false, with an
// empty szOut, when it does not fit in cbOut bytes.
bool ReplaceSideName(char *szOut, size_t cbOut, const char *szTarget, const char *szSuffix);

// szPath opened with `flags` (O_CLOEXEC added) to be flushed; invalid after
// the line "fail to open [PATH] to sync it, errno=...".
qlibc::UniqueFd ReplaceOpenToSync(const char *szPath, int flags);

// fsync of fd, open on szPath; false after the line "fail to sync [PATH],
// errno=...".
bool ReplaceSync(int fd, const char *szPath);

// syncfs of the file system of the directory open at fdDir (szDir): it
// writes everything the file system holds (the allocation bitmaps too) and,
// on ext2 served without a journal, always ends with the disk's cache
// flush, which a directory's fsync there may leave out; false after the
// line "fail to sync the file system of [DIR], errno=...".
bool ReplaceSyncFs(int fdDir, const char *szDir);

// Flushes the file system of the directory open at fdDir (szDir): syncfs,
// which writes everything the file system holds (the allocation bitmaps
// too) and, on ext2 served without a journal, always ends with the disk's
// cache flush, which the directory's own fsync there may leave out; then the
// directory's fsync, which sends vfat's flush (vfat has no syncfs of its
// own). false after the line of the call that failed.
bool ReplaceSyncFileSystem(int fdDir, const char *szDir);

// Makes szTemp (a free temporary name) an empty file of mode `mode` (less
// the umask) and flushes it and its directory's file system: the name is on
// the disk, on a file of its own, before any byte of the copy is. A copy
// that a cut interrupts then leaves a partial file under the temporary name,
// never a file that no directory names (which ext2's preening check will
// not mend). false after the line of the call that failed.
bool ReplaceCreateEmpty(const char *szTemp, mode_t mode);

#endif
