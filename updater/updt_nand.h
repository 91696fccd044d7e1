// The UBI branch of the boot media (updt_bootmedia.h), for appliances whose
// boot files lie on the UBI volume "ubi0:patch" with the kernel, the ramdisk
// and the vendor image also written to raw NAND partitions (MTD devices),
// and the NAND operations.
//
// The run takes it only when the boot library reports no install-flag
// support, which it always reports: no run reaches this area. The volume is
// mounted at QIRA_BOOT_MOUNT_POINT, without the boot lock.
#ifndef UPDT_NAND_H
#define UPDT_NAND_H

#include "updt_step.h"

// The UBI volume that holds the boot files.
#define UPDT_UBI_BOOT_VOLUME "ubi0:patch"
// The NAND dumps of the verification: "<file>.tmp", trimmed to "<file>".
#define UPDT_MTD_IMAGE_DIR "/tmp/mtdImage"

// A boot file that is also written to a raw NAND partition.
typedef struct {
    const char *szPart;    // the boot-file table's `part`
    const char *szDevice;  // its MTD device
} UPDT_MTD_DEVICE;

#define UPDT_MTD_DEVICE_COUNT 3
// zImage on /dev/mtd3, rd.gz on /dev/mtd4, vender on /dev/mtd5 (the third
// boot file's one name).
extern const UPDT_MTD_DEVICE grgMtdDevices[UPDT_MTD_DEVICE_COUNT];

// The UBI branch on grgPatchInfo, from its mount to its unmount, as a step of
// the run that UPDTBootMediaUpdate takes with the ubi flag: the volume's
// mount, the patch info, the backup (also in a group update), the install
// and, but in a group update, the verification; a failed install or
// verification puts the old files back on the volume and its partitions.
// Every failure is a plain end in stage P: UPDT_FAIL_BOOT_PARTITION (mount),
// UPDT_FAIL_PATCH_INFO, UPDT_FAIL_BACKUP, UPDT_FAIL_INSTALL or
// UPDT_FAIL_VERIFY.
UPDT_STEP_END UPDTUbiBranch(void);

// The MTD device of a part name (exact, case-sensitive), or null when it has
// none; 0 either way. -1 for a null argument.
int UPDTGetMtdByName(const char *szPart, const char **pszDevice);
// Erases the whole MTD device; 0 or -1.
int UPDTFlashErase(const char *szDevice);
// Writes a file over the start of the MTD device; 0 or -1.
int UPDTNandWrite(const char *szDevice, const char *szFile);

// The UBI branch's steps over grgPatchInfo. The install writes every file
// the patch carries (but checksum.qira) to its MTD device, if it has one, and
// onto the volume, and rebuilds the volume's checksum file from the patch's
// lines of those files; the verification checks the volume against its
// checksum file and each MTD device against the file written to it; the
// restore puts the backed-up files back onto the volume and their MTD
// devices and removes the files that had no backup, stopping at the first
// failure. 0 or -1.
int UPDTInstallNandImages(void);
int QIRAUbifsVolumeVerifyPatch(void);
int UPDTVerifyMtdImages(void);
int UPDTRestoreNandImages(void);

// The words "/usr/bin/cksum" prints for a file: its CRC and its byte count,
// each into a buffer of 16 bytes (a word it did not print leaves its buffer
// as it was). 0 once cksum ran; -1 when it could not be started, was killed,
// or printed a word longer than 15 characters.
#define UPDT_CKSUM_WORD_SIZE 16
int UPDTGetCksum(const char *szFile, char *szCrc, char *szCount);

#endif
