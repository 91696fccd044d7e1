// Free space that a path's file system offers to unprivileged users.
#include <cstdint>
#include <sys/statfs.h>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_fs.h"

static const char kQlibcSource[] = "fs_get_fs_avail_size";

uint64_t FSGetFSAvailSize(const char *szPath)
{
    if (szPath == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kQlibcSource, "bad parameter");
        return 0;
    }
    struct statfs st {};
    if (statfs(szPath, &st) != 0)
        return 0;
    // f_bsize is signed: widen it with its sign before multiplying.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(static_cast<int64_t>(st.f_bsize));
}
