// Boot-partition image update: the kernel, the ramdisk and their companion
// files of a patch written onto the second boot partition, verified against
// the patch's checksum lines, retried, and put back when they fail.
//
// The partition is touched only while it is mounted at QIRA_BOOT_MOUNT_POINT
// under the boot lock (qira_boot.h). Patch files are named relative to the
// working directory, which is the patch directory.
#ifndef UPDT_BOOTIMG_H
#define UPDT_BOOTIMG_H

#include <cstddef>
#include <cstdint>

#include "updt_step.h"

// The backup of the partition's files, a directory in the upgrade directory;
// its files are named by `part`. Made by UPDTBackupBootImages, read by the
// restores, removed by UPDTRemoveBackupDir at the ends of the run that call
// for it. Its path is spelled only as UPDT_BACKUP_DIR_FORMAT, whose "%s"
// takes the upgrade directory.
#define UPDT_BACKUP_DIR_NAME "qirab@ckup"
#define UPDT_BACKUP_DIR_FORMAT "%s/" UPDT_BACKUP_DIR_NAME

// The checksum lines of the installed files, collected in /tmp.
#define UPDT_BOOT_MERGE_FILE "/tmp/checksum.qira.tmp"

// One boot file (for the flash-partition family: one flash partition).
typedef struct {
    const char *part;  // name on the boot partition, in the backup and in the checksum merge
    const char *file;  // name in the patch directory; installed under this name
    uint32_t start;    // flash address (flash partitions only)
    uint32_t datalen;  // st_blocks * 512 of the patch's file, else of the partition's, else 0
    uint32_t size;     // partition size (flash partitions only)
    int balance;       // erase blocks left free (flash partitions only)
    int nadjust;       // erase blocks gained or given up (flash partitions only)
    int fneedupdate;   // 1: the patch carries the file and it is written
    int frequired;     // 1: the patch must carry the file
} PATCHINFO;

// The built-in table's size; the steps take the working table's own count.
#define UPDT_BOOT_PATCH_INFO_COUNT 8
#define UPDT_PATCH_INFO_MAX 16

// The built-in boot-file table, in the order in which files are examined,
// backed up, written and restored.
extern const PATCHINFO grgBootPatchInfo[UPDT_BOOT_PATCH_INFO_COUNT];
// The working table of the run and its count.
extern PATCHINFO grgPatchInfo[UPDT_PATCH_INFO_MAX];
extern int gnPatchInfo;

// Copies the built-in table into the working table, sets the count to 8 and
// logs that the boot partitions exist.
void UPDTBootPatchInfoSetup(void);

// Fills `fneedupdate` and `datalen` of each entry; 0, or -1 when a required
// file is missing from the patch or a stat fails (entries before it keep
// what was set).
int QIRABootInitPatch(PATCHINFO *rgPatchInfo, int nPatchInfo);
// Empties the backup directory, then copies into it the mounted partition's
// files that the install will replace; a file the partition does not hold
// is skipped unless the patch must carry it. A whole backup that an earlier
// run left (it verifies against its own checksum file) is kept instead when
// the partition fails its checksum file. Either way the backup is flushed to
// the disk before the partition is written. 0 or -1.
int UPDTBackupBootImages(PATCHINFO *rgPatchInfo, int nPatchInfo);
// Writes the patch's files onto the mounted partition (updater, VERSION and,
// without eMMC boot, hda1.tgz are removed from it instead), rebuilds its
// checksum file from the patch's lines of the installed files unless
// `fNoChecksum`, and syncs. Each file, the checksum file last, replaces the
// partition's through a temporary name (updt_replace.h). 0; the version reader's error number when a
// version cannot be read; else -1.
int UPDTInstallBootImages(PATCHINFO *rgPatchInfo, int nPatchInfo, int fNoChecksum);
// Makes the merge file anew and empty; 0, or -1 with its failure line when it
// cannot be made.
// Whatever lies at its name in world-writable /tmp goes first, and the new
// file is never reached through a link planted there.
int UPDTBootMergeFileCreate(void);
// Adds every line of the patch's checksum file (in the working directory)
// that holds `szName`, in any case and read as a basic regular expression,
// to the merge file: "/bin/grep -i <name> checksum.qira >> <merge file>",
// judged by the whole status. 0, or -1 after "Fail to get checksum.
// [<command>]" (also when no line holds the name). szCmd receives the
// command, for the caller's own lines.
int UPDTBootMergeChecksumLines(const char *szName, char *szCmd, size_t cbCmd);
// Puts the backed-up files back onto the mounted partition (each through a
// temporary name, updt_replace.h), removing the files of entries that have
// no backup; 0, or -1 when any entry failed (all
// entries are still tried).
int UPDTRestoreBootImages(PATCHINFO *rgPatchInfo, int nPatchInfo);
// Runs the patch's boot-loader script "uboot_do_upd.sh" when there is one;
// -1 only when its shell could not be run, whatever the script's exit status.
int QIRARedBootUpdCheckAndApply(void);
// Verifies the mounted partition against its checksum file; 0 or -1.
int QIRABootVerifyPatch(void);

// The steps of the run (updt_step.h); none of their failures rolls back but
// the fifth failed verification of UPDTBootImageUpdate.
//
// The first look at the second boot partition: mounts it once and removes
// an old i211Tools.tgz from it, then sets up the working table
// (UPDTBootPatchInfoSetup). The plain end with UPDT_FAIL_BOOT_PARTITION in
// stage A when the partition cannot be mounted or the removal cannot be run
// at all.
UPDT_STEP_END UPDTBootFirstLook(void);
// A:10 and P:0, then the patch's boot-loader script: the plain end with
// UPDT_FAIL_BOOT_SCRIPT in stage P (logged) when its shell could not be run.
// The first step of the flash block on every boot medium.
UPDT_STEP_END UPDTBootScriptStep(void);
// Lock and mount, patch info, backup (not with -g), then up to 5 attempts
// of install, unmount, 5-second wait, remount and verification (none with
// `fNoChecksum`), unmount; progress P:10 to P:80. Every end leaves the
// partition unmounted; all in stage P: the plain end with
// UPDT_FAIL_BOOT_PARTITION (lock and mount, also at a remount),
// UPDT_FAIL_PATCH_INFO, UPDT_FAIL_BACKUP, UPDT_FAIL_INSTALL (after the
// restore, unless -g) or UPDT_FAIL_VERIFY (with -g, at the first failed
// verification); the end with rollback with UPDT_FAIL_VERIFY after the fifth.
UPDT_STEP_END UPDTBootImageUpdate(int fNoChecksum);

// The end of the backup directory's life, at the ends of the run.
//
// The rollback: mounts the partition, restores over the working table,
// unmounts, then removes the staged archives (UPDTRemoveUpgradeFiles). 0
// when the partition was mounted (a failed restore is logged only); -1 when
// it could not be, after its line: nothing else has run, and the backup
// directory must stay.
int UPDTRollback(void);
// Removes the backup directory with "/bin/rm -rf"; a failure is logged only.
void UPDTRemoveBackupDir(void);

#endif
