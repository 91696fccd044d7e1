// Flash-partition update: boot media made of raw flash partitions (MTD
// devices), in two variants that share their figures and their backup.
//
//   RedBoot flash: the partitions of the FIS directory, each found by name
//   in gPartDevices; UPDTInitPatchInfo computes the figures,
//   UPDTBackupOldPartition dumps every partition, UPDTCopyFile and
//   UPDTVerifyFile copy and compare chunk by chunk with their progress.
//   mSys flash: eight partitions /dev/mtd0 to /dev/mtd7 that the driver
//   makes on request through /dev/mtd0; UPDTMSysGetPartitionInfo reads them,
//   UPDTMSysInitPatchInfo computes the figures, UPDTMSysDoPatch re-partitions
//   when an image does not fit and writes the partitions, UPDTMSysRollBack
//   writes them back from the backup.
//
// The figures go into the working table grgPatchInfo (updt_bootimg.h), one
// entry per partition; in the mSys variant entry k stands for partition k.
// No step of the run calls these operations, and gPartDevices stays empty in
// the program.
#ifndef UPDT_FLASHPART_H
#define UPDT_FLASHPART_H

#include <cstddef>
#include <cstdint>

#include "updt_bootimg.h"

// One entry of the FIS directory, 256 bytes, entries at a 256-byte stride;
// the mSys records have the same layout. Little-endian, as on this platform.
typedef struct {
    char szName[16];           // NUL-terminated (16 bytes without a NUL read as 16 characters)
    uint32_t uFlashBase;       // flash address (mSys: byte offset from the flash's start)
    uint32_t uReserved1;       // not read
    uint32_t uSize;            // partition size in bytes
    uint32_t uReserved2;       // not read
    uint32_t uDataLen;         // bytes of the partition that hold data
    uint8_t rgReserved[220];   // not read
} FIS_ENTRY;
static_assert(sizeof(FIS_ENTRY) == 256 && offsetof(FIS_ENTRY, uFlashBase) == 16 && offsetof(FIS_ENTRY, uSize) == 24 &&
                  offsetof(FIS_ENTRY, uDataLen) == 32,
              "the FIS directory's layout");

// A partition name and its MTD device node. gPartDevices is searched in
// order up to the first pair without a name; it must hold "FIS Directory"
// and every partition that UPDTBackupOldPartition dumps.
typedef struct {
    const char *szName;
    const char *szDevice;
} UPDT_PART_DEVICE;
#define UPDT_PART_DEVICE_MAX 32
extern UPDT_PART_DEVICE gPartDevices[UPDT_PART_DEVICE_MAX];

// The erase-block size of the last figures computed.
extern uint32_t gEraseBlockSize;
// Bytes copied or compared so far, and the byte total of all copies and
// comparisons of an update; set by the update's driver before its first
// copy. No progress is written while the total is 0.
extern uint64_t gDoneBytes;
extern uint64_t gTotalBytes;

// The backup directory in the patch directory: one dump "mtd_<name>" per
// partition.
#define UPDT_PART_BACKUP_DIR_NAME "b@ckup"
// The copy of the boot loader's image for the unchanged-image test.
#define UPDT_IMAGE_BUFFER_FILE "/tmp/imgbuff.tmp"

// The mSys flash: 967 erase units of 16384 bytes, eight partitions.
#define MSYS_ERASE_UNIT 16384u
#define MSYS_FLASH_UNITS 967
#define MSYS_PARTITION_COUNT 8
#define MSYS_DEVICE "/dev/mtd0"
// Requests on MSYS_DEVICE: FORMAT takes the unit count itself as its
// argument, PARTITION the address of 8 sizes in erase units,
// GET_PARTITIONS the address of 8 MSYS_PARTITION pairs.
#define MSYS_IOC_FORMAT 0x40044D18u
#define MSYS_IOC_PARTITION 0x40044D19u
#define MSYS_IOC_GET_PARTITIONS 0x80044D1Au
typedef struct {
    uint32_t uSize;     // bytes
    uint32_t uDataLen;  // bytes
} MSYS_PARTITION;

// Name lookups, all ignoring case. The device of a partition (null when
// gPartDevices has none); the index of the first of `nEntries` FIS entries
// with that name (-1 when none); 1 for the reserved partitions "vendor",
// "RedBoot Config" and "FIS Directory", which are never moved or resized.
const char *SzUPDTGetDeviceByName(const char *szName);
int GetIdxByName(const char *szName, const FIS_ENTRY *rgEntries, int nEntries);
int UPDTIsReservedPartition(const char *szName);

// The RedBoot figures of every entry of grgPatchInfo over the FIS directory,
// with the erase-block size of the "FIS Directory" device; 0 or -1.
int UPDTInitPatchInfo(const FIS_ENTRY *rgEntries, int nEntries);
// The same once the erase-block size is known.
int UPDTInitPatchInfoWithEraseSize(const FIS_ENTRY *rgEntries, int nEntries, uint32_t uEraseSize);
// Moves erase blocks to the entries whose image does not fit, then moves and
// resizes the entries between them; 0, or -1 when no partition can cover a
// negative balance.
int ErrUPDTAdjustPartitionSize(PATCHINFO *rgPatchInfo, int nPatchInfo);
// Empties the backup directory and dumps every partition of the entries into
// it, writing P:30, P:35, ... after each; 0 or -1.
int UPDTBackupOldPartition(const FIS_ENTRY *rgEntries, int nEntries);
// Copies szSrc over the start of the existing szDst, or compares two files,
// chunk by chunk, adding to gDoneBytes and writing P:60 to P:100; 0, or -1
// on any failure and when the bytes copied or compared are not `llLength`.
int UPDTCopyFile(const char *szSrc, const char *szDst, long long llLength, size_t cbChunk);
int UPDTVerifyFile(const char *szFirst, const char *szSecond, long long llLength, size_t cbChunk);

// The eight mSys partitions as FIS records (named after the first eight
// entries of grgPatchInfo); 8 or -1.
int UPDTMSysGetPartitionInfo(FIS_ENTRY *rgEntries);
// The same from the pairs the driver answered.
int UPDTMSysPartitionRecords(const MSYS_PARTITION *rgPairs, FIS_ENTRY *rgEntries);
// The mSys figures of every entry of grgPatchInfo over its record; 0 or -1.
int UPDTMSysInitPatchInfo(const FIS_ENTRY *rgEntries, int nEntries);
// Formats the flash and partitions it into these 8 unit counts; 0 or -1.
int UPDTMSysFormat(const uint32_t *rgUnits, int nUnits);
// Writes the partitions to update, every one after a re-partition (which it
// makes when an image does not fit, setting *pfRepartitioned before the
// partition table changes); 0 or -1.
int UPDTMSysDoPatch(const FIS_ENTRY *rgEntries, int nEntries, int *pfRepartitioned);
// Writes every partition back from its dump, after putting the partition
// table back when `fRepartitioned`; 0 or -1.
int UPDTMSysRollBack(const FIS_ENTRY *rgEntries, int nEntries, int fRepartitioned);

#endif
