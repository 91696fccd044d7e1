// The mount points of the mount table that pass a filter.
#include <cstring>
#include <mntent.h>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_fs.h"
#include "qlibc_list.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "fs_path_enum";

namespace {

bool Listed(const FS_PATH_FILTER *pFilter, const struct mntent &entry)
{
    if (pFilter == nullptr)
        return true;
    if (pFilter->prefix != nullptr && strncmp(entry.mnt_dir, pFilter->prefix, strlen(pFilter->prefix)) != 0)
        return false;
    if (pFilter->flags == 0)
        return true;
    if (strncmp(entry.mnt_opts, "ro", 2) == 0 && (pFilter->flags & FS_PATH_FILTER_RO))
        return true;
    if (strncmp(entry.mnt_opts, "rw", 2) == 0 && (pFilter->flags & FS_PATH_FILTER_RW))
        return true;
    return false;
}

}  // namespace

int FSPathEnum(const FS_PATH_FILTER *pFilter, QLIBC_LIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        QLIBC_LOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    qlibc::UniqueMountTable table(setmntent("/proc/mounts", "r"));
    if (!table) {
        QLIBC_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    struct mntent entry {};
    char szBuf[4096];
    while (getmntent_r(table.get(), &entry, szBuf, sizeof(szBuf)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0)
            continue;
        if (Listed(pFilter, entry))
            QLIBCListAppend(ppList, entry.mnt_dir);  // a failed append leaves the list as it was
    }
    return 0;
}
