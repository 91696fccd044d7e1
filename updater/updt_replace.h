// Power-safe writes of the files the appliance boots from, and the flushes
// that make what a step reports durable.
//
// A file is never rewritten in place: its new bytes go to a temporary name in
// the same directory ("/dir/.NAME.new", else ".NAME.new1", ".NAME.new2"),
// which is flushed and then renamed over the name, so that a power cut leaves
// either the old file or the new one at the name, never a torn one. The
// steps keep their own copy commands; only the destination they are handed
// changes.
#ifndef UPDT_REPLACE_H
#define UPDT_REPLACE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

// The number of temporary names tried for one file.
inline constexpr int kUPDTReplaceAlternates = 3;

// The step's copy of the new bytes. `szTo` is the temporary name to write
// the whole file to, or null: copy in place, with the step's own command as
// it has always run. Returns the copy's result, 0 for success.
typedef int (*UPDT_REPLACE_COPY)(void *pContext, const char *szTo);

// Replaces the file at szTarget by the bytes that `copy` writes, taken from
// szSource (whose size the room check reads):
//   - when the directory has no room for a second copy of szSource beside the
//     file, when every temporary name is taken by a leftover that may share
//     the file's storage, or when the copy to the temporary name fails (it
//     is removed again), the copy runs in place instead, after the line
//     "no room for a second copy of [NAME] on [DIR]: copied in place";
//   - a source that cannot be looked at is copied in place at once, without
//     the line: its copy fails as it always did, writing nothing;
//   - otherwise the copy writes into an empty file made under the
//     temporary name and flushed with its directory first (so that a cut
//     leaves no file that no directory names), and the temporary name is
//     committed (UPDTReplaceCommit).
// Returns the result of the copy that decided: 0 when the file was replaced;
// the copy's own result when it failed (in place); -1 when the commit
// failed, after its line (the temporary name is gone then, or it is the
// new file under the name).
int UPDTReplaceFile(const char *szTarget, const char *szSource, UPDT_REPLACE_COPY copy, void *pContext);

// The same with a callable: `copy(szTo)` returns the copy's result.
template <typename Copy>
int UPDTReplaceFileWith(const char *szTarget, const char *szSource, Copy &&copy)
{
    using Fn = std::remove_reference_t<Copy>;
    return UPDTReplaceFile(
        szTarget, szSource,
        [](void *pContext, const char *szTo) -> int { return (*static_cast<Fn *>(pContext))(szTo); },
        const_cast<void *>(static_cast<const void *>(std::addressof(copy))));
}

// Puts the complete file at szTemp in the place of szTarget (same
// directory), in an order that a power cut cannot turn into a torn or lost
// file: the temporary file is flushed (its data, and on vfat its cluster
// chain and entry), then its directory's file system (syncfs, then the
// directory's fsync: the bitmaps that give the file its blocks, the entry of
// its name, and the disk's cache flush on ext2 and vfat alike); the old file
// at szTarget, when there is one, is held open so that its storage cannot
// be freed, and taken by the next file written, before the directory that
// no longer names it is on the disk; the rename; the directory flushed
// again, the temporary descriptor once more (vfat writes the renamed entry
// only from the file's own inode write) and the file system (ext2's fsync
// of a directory does not always flush the disk's cache; syncfs does); then
// the old file let go. Each failure is logged with its errno; 0 or -1.
int UPDTReplaceCommit(const char *szTemp, const char *szTarget);

// The temporary name `iAlternate` (0 to kUPDTReplaceAlternates - 1) of
// szTarget: "/dir/.NAME.new", ".NAME.new1", ".NAME.new2". false, with an
// empty szTemp, when it does not fit in cbTemp bytes.
bool UPDTReplaceTempName(char *szTemp, size_t cbTemp, const char *szTarget, int iAlternate);

// Whether the directory szDir has room for a second copy of a file of
// cbSource bytes: its free bytes against the size rounded up to the block
// size, with a margin for the file's own metadata. true when statfs cannot
// tell: a copy that does not fit fails and is copied in place then.
bool UPDTReplaceHasRoom(const char *szDir, int64_t cbSource);

// Whether the file at szLeftover (a temporary name a power cut left) may
// share its storage with the file at szTarget, so that removing it could
// free the storage the target still uses: a cut between a rename's
// directory writes leaves two names on one inode (ext2) or on one cluster
// chain under two inode numbers (vfat). true when both are the same inode;
// else, when the first block of both can be learned (FIBMAP), when it is the
// same block; else when their bytes are equal. false when the target is not
// there or either one is not a regular file.
bool UPDTReplaceSharesStorage(const char *szLeftover, const char *szTarget);

// Frees the temporary name szTemp of szTarget: 0 when nothing is there, or
// a leftover that cannot share the target's storage was removed (and its
// directory flushed); 1 when the name stays taken: the leftover may share it
// (logged: "keeping [LEFTOVER]: it may share its storage with [TARGET]") or
// it cannot be removed (logged with errno). A leftover is never written
// into: a copy onto it would write into the target's storage.
int UPDTReplaceClearLeftover(const char *szTemp, const char *szTarget);

// Flushes the file system that holds the directory szDir to the disk:
// syncfs of the directory, then its fsync (vfat's syncfs sends no cache
// flush to the disk; fsync does). 0, or -1 after a line with errno.
int UPDTFlushFileSystem(const char *szDir);

#endif
