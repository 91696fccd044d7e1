// A partition image read the way a boot loader reads it, with no fsck
// first: ext2/ext4 through debugfs, vfat through mtools; and the fsck of a
// copy as the next boot would run it. Every tool runs from an argument
// vector, without a shell, with a time and file-size limit of its own (a
// torn file system can hold a loop or a file of any size).
#ifndef TESTS_VM_FS_TOOLS_H
#define TESTS_VM_FS_TOOLS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace writelog {

enum class FsKind {
    kUnknown,
    kExt,
    kVfat
};

const char *FsKindName(FsKind kind);

// The file system at the start of the image at path.
FsKind DetectFs(const std::string &path);

// An ext file system whose journal needs replaying (needs_recovery).
bool ExtNeedsRecovery(const std::string &path);

// The bytes of the file at path, or none when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string &path);

// Runs argv with its standard output into pOut (none: discarded) and its
// error output discarded, no file it writes growing past cbFileLimit bytes
// (its output through a pipe is no file); the exit status, 128 + the signal
// that ended it, or -1 when it could not start. The environment it gets
// has MTOOLS_SKIP_CHECK=1 (mtools reads a torn FAT as it stands) and
// DEBUGFS_PAGER=__none__ (debugfs writes to the pipe, never to a pager).
int RunTool(const std::vector<std::string> &argv, std::string *pOut = nullptr, uint64_t cbFileLimit = 64u << 20);

class ImageReader {
public:
    // scratchDir: an empty directory of this reader's own.
    explicit ImageReader(std::string scratchDir) : scratchDir_(std::move(scratchDir)) {}

    // The files paths (from the root, no leading slash) of the image: their
    // bytes, or none where the name is not found; the temporary names
    // (".NAME.new...") in the directories dirs ("" the root), with their
    // directories. A file is read up to cbLimit bytes: set it beyond the
    // largest size wanted, and a torn file that claims any size costs no
    // more.
    bool Read(FsKind kind, const std::string &image, const std::vector<std::string> &paths,
              const std::vector<std::string> &dirs, uint64_t cbLimit, std::vector<std::optional<std::string>> &found,
              std::vector<std::string> &temps);

private:
    bool ReadExt(const std::string &image, const std::vector<std::string> &paths, const std::vector<std::string> &dirs,
                 uint64_t cbLimit, std::vector<std::optional<std::string>> &found, std::vector<std::string> &temps);
    bool ReadVfat(const std::string &image, const std::vector<std::string> &paths, const std::vector<std::string> &dirs,
                  uint64_t cbLimit, std::vector<std::optional<std::string>> &found, std::vector<std::string> &temps);
    void ClearScratch(size_t cFiles);

    std::string scratchDir_;
};

enum class FsckOutcome {
    kClean,
    kRepaired,
    kUnrepaired
};

// The fsck that a boot runs, on the image at path (a copy): e2fsck -p (exit
// status 4 or more: it could not repair), or fsck.fat -a followed, when it
// found anything, by fsck.fat -n (errors left: it could not repair). Clean:
// it changed nothing that a file's bytes depend on.
FsckOutcome Fsck(FsKind kind, const std::string &path);

// Replays an ext4 journal as the next mount would (e2fsck -E journal_only).
bool ReplayJournal(const std::string &path);

}  // namespace writelog

#endif
