// Whether a leftover temporary name may share its storage with the file it
// was meant to replace.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc_scoped.h"
#include "updt_replace.h"

namespace {

// The physical block that holds the first block of the file, as the file
// system maps it (FIBMAP, root only; 0 for a file without one). false when
// the file system cannot tell (tmpfs and the like).
bool FirstBlock(int fd, int *pBlock)
{
    int block = 0;
    if (ioctl(fd, FIBMAP, &block) != 0)
        return false;
    *pBlock = block;
    return true;
}

// Whether both streams read the same bytes to their ends.
bool SameBytes(FILE *pA, FILE *pB)
{
    char bufA[65536], bufB[65536];
    for (;;) {
        const size_t nA = fread(bufA, 1, sizeof(bufA), pA);
        const size_t nB = fread(bufB, 1, sizeof(bufB), pB);
        if (nA != nB || memcmp(bufA, bufB, nA) != 0)
            return false;
        if (nA < sizeof(bufA))
            return !ferror(pA) && !ferror(pB);
    }
}

}  // namespace

bool UPDTReplaceSharesStorage(const char *szLeftover, const char *szTarget)
{
    const int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    qlibc::UniqueFd leftover(open(szLeftover, kFlags));
    qlibc::UniqueFd target(open(szTarget, kFlags));
    struct stat stLeftover, stTarget;
    if (!leftover.Valid() || !target.Valid() || fstat(leftover.Get(), &stLeftover) != 0 ||
        fstat(target.Get(), &stTarget) != 0 || !S_ISREG(stLeftover.st_mode) || !S_ISREG(stTarget.st_mode))
        return false;
    if (stLeftover.st_dev == stTarget.st_dev && stLeftover.st_ino == stTarget.st_ino)
        return true;
    int blockLeftover = 0, blockTarget = 0;
    if (FirstBlock(leftover.Get(), &blockLeftover) && FirstBlock(target.Get(), &blockTarget))
        return blockLeftover != 0 && blockLeftover == blockTarget;
    if (stLeftover.st_size != stTarget.st_size)
        return false;
    qlibc::UniqueFile pLeftover = qlibc::FdOpen(leftover, "rb");
    qlibc::UniqueFile pTarget = qlibc::FdOpen(target, "rb");
    return pLeftover && pTarget && SameBytes(pLeftover.get(), pTarget.get());
}
