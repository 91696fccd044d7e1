// File systems, volumes and disks: the mount table, free space, volume
// paths, the system partition's device and partition geometry.
#ifndef QLIBC_FS_H
#define QLIBC_FS_H

#include <stddef.h>
#include <stdint.h>

#include "qlibc_list.h"

// One mounted file system (one zero-filled heap block; free with FSInfoFree).
typedef struct {
    char szMountPath[256];  // the mount path as the caller spelled it
    char szDevice[256];     // the mounted device or source
    uint64_t ullAvailSize;  // bytes available to unprivileged users
    uint64_t ullTotalSize;  // total bytes
    int iState;             // FS_STATE_RW or FS_STATE_RO
    int iFSType;            // FS_TYPE_*
    uint64_t ullFreeInodes;
    uint64_t ullTotalInodes;
} FS_INFO;

enum {
    FS_STATE_RW = 1,
    FS_STATE_RO = 2,
};

// File-system type codes of FS_INFO.iFSType.
enum {
    FS_TYPE_FAT = 0,
    FS_TYPE_EXT3 = 1,  // ext2/ext3 family, NFS, tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_ZFS = 4,
    FS_TYPE_NTFS = 5,  // NTFS, FUSE
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
};

// Mount-point filter of FSPathEnum.
enum {
    FS_PATH_FILTER_RW = 0x1,  // mounts whose options begin with "rw"
    FS_PATH_FILTER_RO = 0x2,  // mounts whose options begin with "ro"
};
typedef struct {
    const char *prefix;  // null: every mount point
    int flags;           // 0: every mount, else FS_PATH_FILTER_* bits
} FS_PATH_FILTER;

// Volume type codes, one bit each.
enum {
    VOLUME_TYPE_INTERNAL = 0x1,  // "/volume"
    VOLUME_TYPE_X = 0x2,         // "/volumeX"
    VOLUME_TYPE_USB = 0x4,       // "/volumeUSB"
    VOLUME_TYPE_SATA = 0x8,      // "/volumeSATA"
    VOLUME_TYPE_GLUSTER = 0x40,  // "/volumeGluster"
};

typedef struct {
    int number;
    int type;
} VOLUME_PATH_INFO;

typedef struct {
    char szRoot[128];
    int type;
} VOLUME_ROOT_INFO;

// Fills *prgpFSInfo with one record pointer per item of pList (null where the
// path has no recognised mount); returns the number of filled slots, or -1.
// The caller frees each record with FSInfoFree and the array with free().
int FSInfoGetAll(QLIBC_LIST *pList, FS_INFO ***prgpFSInfo);
// FSInfoGetAll for the one path; *ppFSInfo gets its slot (may be null).
int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo);
void FSInfoFree(FS_INFO *pFSInfo);
// Appends the mount points that pass pFilter (null: all) to *ppList; 0 or -1.
int FSPathEnum(const FS_PATH_FILTER *pFilter, QLIBC_LIST **ppList);
// Bytes available to unprivileged users on szPath's file system; 0 on failure.
uint64_t FSGetFSAvailSize(const char *szPath);

// 1 recognised (pInfo filled), 0 not a supported volume path, -1 bad parameter.
int VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo);
// 0 recognised (pInfo filled), -1 otherwise.
int VolumePathRootGet(const char *szPath, VOLUME_ROOT_INFO *pInfo);

// Writes the system partition's device ("/dev/md0" on RAID platforms, else
// "/dev/sda1"); 0, or -1 when the buffer is missing or too small.
int DiskSysDevicePathGet(char *szDevPath, size_t cbDevPath);
// Sector count of partition iPartNo of szDisk ("sda" or "/dev/sda") as
// "/sbin/sfdisk" lists it, with its start sector and type id; -1 on failure.
int64_t RCPartitionConfigs(int iPartNo, const char *szDisk, uint64_t *pullStartSector, uint32_t *puiPartType);

#endif
