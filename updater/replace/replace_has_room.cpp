// Whether a directory has room for a second copy of a file.
#include <sys/statfs.h>

#include "updt_replace.h"

bool UPDTReplaceHasRoom(const char *szDir, int64_t cbSource)
{
    struct statfs fs;
    if (statfs(szDir, &fs) != 0 || fs.f_bsize <= 0)
        return true;
    const uint64_t block = static_cast<uint64_t>(fs.f_bsize);
    const uint64_t size = cbSource > 0 ? static_cast<uint64_t>(cbSource) : 0;
    // The data in whole blocks, one block of metadata (an indirect block of
    // ext2) for every block/4 blocks of data, and two more for the rest.
    const uint64_t perMetaBlock = (block >= 4 ? block / 4 : 1) * block;
    const uint64_t need = (size + block - 1) / block * block + (size / perMetaBlock + 2) * block;
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * block;
    return free >= need;
}
