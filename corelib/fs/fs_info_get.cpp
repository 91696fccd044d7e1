// The mounted file systems of a list of paths, read from the mount table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <sys/statfs.h>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_fs.h"
#include "qlibc_list.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "fs_info_get";

namespace {

// The result array under construction: freed with the records in its slots
// on every way out, unless it is handed to the caller.
class ResultArray {
public:
    explicit ResultArray(size_t nSlots)
        : rgp_(static_cast<FS_INFO **>(calloc(nSlots, sizeof(FS_INFO *)))), nSlots_(nSlots)
    {
    }
    ResultArray(const ResultArray &) = delete;
    ResultArray &operator=(const ResultArray &) = delete;
    ~ResultArray()
    {
        if (rgp_ == nullptr)
            return;
        for (size_t i = 0; i < nSlots_; ++i)
            FSInfoFree(rgp_[i]);
        free(rgp_);
    }

    explicit operator bool() const { return rgp_ != nullptr; }
    FS_INFO *&operator[](int i) { return rgp_[i]; }
    FS_INFO **Release()
    {
        FS_INFO **rgp = rgp_;
        rgp_ = nullptr;
        return rgp;
    }

private:
    FS_INFO **rgp_;
    size_t nSlots_;
};

void CopyCut(char (&dst)[256], const char *src)
{
    strncpy(dst, src, sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

// The type code of a mount, or -1 when its file system is not recognised.
// f_type is compared as the kernel's unsigned 32-bit magic.
int FSTypeCode(const char *szMountType, uint32_t uMagic)
{
    if (strcmp(szMountType, "ext4") == 0)
        return FS_TYPE_EXT4;
    if (strcmp(szMountType, "fuse.glusterfs") == 0)
        return FS_TYPE_GLUSTERFS;
    switch (uMagic) {
    case 0x4D44u: return FS_TYPE_FAT;
    case 0xEF53u:
    case 0x6969u:
    case 0x01021994u: return FS_TYPE_EXT3;
    case 0x9123683Eu: return FS_TYPE_BTRFS;
    case 0x2FC12FC1u: return FS_TYPE_ZFS;
    case 0x5346544Eu:
    case 0x65735546u: return FS_TYPE_NTFS;
    case 0xFF534D42u: return FS_TYPE_CIFS;
    case 0x482Bu: return FS_TYPE_HFSPLUS;
    case 0x9660u: return FS_TYPE_ISO9660;
    case 0x15013346u: return FS_TYPE_UDF;
    case 0x24051905u: return FS_TYPE_UBIFS;
    default: return -1;
    }
}

// The mount table, or null after its log line when it cannot be opened.
qlibc::UniqueMountTable OpenMountTable(void)
{
    qlibc::UniqueMountTable table(setmntent("/proc/mounts", "r"));
    if (!table)
        QLIBC_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
    return table;
}

// The slot of the list item equal to the mount point, or -1. The search
// resumes where the last match was found (*piSearch) and wraps around: a
// path list in mount-table order then costs one comparison per entry.
int FindSlot(QLIBC_LIST *pList, int nItems, const char *szMountDir, int *piSearch)
{
    for (int n = 0; n < nItems; ++n) {
        const char *szItem = QLIBCListGet(pList, *piSearch);
        if (szItem != nullptr && strcmp(szItem, szMountDir) == 0)
            return *piSearch;
        *piSearch = (*piSearch + 1) % nItems;
    }
    return -1;
}

// A zero-filled record of the entry mounted at szPath: the path, the device
// and the state. Null after its log line and record when memory runs out.
qlibc::UniqueMalloc<FS_INFO> NewRecord(const struct mntent &entry, const char *szPath)
{
    qlibc::UniqueMalloc<FS_INFO> pInfo(static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO))));
    if (!pInfo) {
        QLIBC_LOG(LOG_ERR, "Failed to calloc for %s", entry.mnt_dir);
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    }
    CopyCut(pInfo->szMountPath, szPath);
    CopyCut(pInfo->szDevice, entry.mnt_fsname);
    const char *szOpts = entry.mnt_opts;
    pInfo->iState = (strncmp(szOpts, "ro", 2) == 0 || strstr(szOpts, "corrupt") != nullptr) ? FS_STATE_RO : FS_STATE_RW;
    return pInfo;
}

// The sizes, the inode counts and the type code of the file system mounted
// at szPath (the whole path, not the record's copy, which a long path
// overflows). False when statfs fails (logged) or the file system is not
// recognised.
bool ReadFileSystem(FS_INFO *pInfo, const char *szPath, const char *szMountType)
{
    struct statfs st {};
    if (statfs(szPath, &st) != 0) {
        QLIBC_LOG(LOG_ERR, "Failed to statfs %s", pInfo->szMountPath);
        return false;
    }
    const uint64_t ullBlockSize = static_cast<uint64_t>(static_cast<int64_t>(st.f_bsize));
    pInfo->ullAvailSize = static_cast<uint64_t>(st.f_bavail) * ullBlockSize;
    pInfo->ullTotalSize = static_cast<uint64_t>(st.f_blocks) * ullBlockSize;
    pInfo->ullFreeInodes = st.f_ffree;
    pInfo->ullTotalInodes = st.f_files;
    const int iType = FSTypeCode(szMountType, static_cast<uint32_t>(st.f_type));
    if (iType < 0)
        return false;
    pInfo->iFSType = iType;
    return true;
}

// One pass over the mount table: each entry but "aufs" whose mount point is
// an item of the list fills that item's slot, and rgcFilled counts the
// entries that filled each slot (a slot that ends up empty counts nothing).
// False when memory runs out.
bool FillSlots(FILE *pTable, QLIBC_LIST *pList, int nItems, ResultArray &rgpFSInfo, int *rgcFilled)
{
    int iSearch = 0;
    struct mntent entry {};
    char szBuf[4096];
    while (getmntent_r(pTable, &entry, szBuf, sizeof(szBuf)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0)
            continue;
        const int iSlot = FindSlot(pList, nItems, entry.mnt_dir, &iSearch);
        if (iSlot < 0)
            continue;

        // A mount stacked on an earlier one replaces its record.
        FSInfoFree(rgpFSInfo[iSlot]);
        rgpFSInfo[iSlot] = nullptr;
        const char *szPath = QLIBCListGet(pList, iSlot);
        qlibc::UniqueMalloc<FS_INFO> pInfo = NewRecord(entry, szPath);
        if (!pInfo)
            return false;
        if (!ReadFileSystem(pInfo.get(), szPath, entry.mnt_type)) {
            rgcFilled[iSlot] = 0;
            continue;
        }
        rgpFSInfo[iSlot] = pInfo.release();
        ++rgcFilled[iSlot];
    }
    return true;
}

}  // namespace

int FSInfoGetAll(QLIBC_LIST *pList, FS_INFO ***prgpFSInfo)
{
    if (pList == nullptr || prgpFSInfo == nullptr) {
        QLIBC_LOG(LOG_ERR, "null input found in FSInfoGetAll()");
        if (prgpFSInfo != nullptr)
            *prgpFSInfo = nullptr;
        return -1;
    }
    qlibc::UniqueMountTable table = OpenMountTable();
    if (!table) {
        *prgpFSInfo = nullptr;
        return -1;
    }
    const int nItems = pList->count > 0 ? pList->count : 0;
    // At least one slot, so that an empty list still gets a valid array.
    const size_t nSlots = nItems > 0 ? static_cast<size_t>(nItems) : 1;
    ResultArray rgpFSInfo(nSlots);
    qlibc::UniqueMalloc<int[]> rgcFilled(static_cast<int *>(calloc(nSlots, sizeof(int))));
    if (!rgpFSInfo || !rgcFilled) {
        QLIBC_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
        *prgpFSInfo = nullptr;
        return -1;
    }
    if (!FillSlots(table.get(), pList, nItems, rgpFSInfo, rgcFilled.get())) {
        *prgpFSInfo = nullptr;
        return -1;
    }

    int nFilled = 0;
    for (int i = 0; i < nItems; ++i)
        nFilled += rgcFilled[i];
    *prgpFSInfo = rgpFSInfo.Release();
    return nFilled;
}

int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo)
{
    if (szPath == nullptr || ppFSInfo == nullptr) {
        QLIBC_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    QLIBC_LIST *pList = QLIBCListAlloc(1024);
    QLIBCListAppend(&pList, szPath);
    FS_INFO **rgpFSInfo = nullptr;
    const int ret = FSInfoGetAll(pList, &rgpFSInfo);
    if (rgpFSInfo == nullptr) {
        QLIBC_LOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
    } else {
        *ppFSInfo = rgpFSInfo[0];
    }
    QLIBCListFree(pList);
    free(rgpFSInfo);
    return ret;
}
