// Boot-image update for other boot media than the boot partitions: the
// choice between the UBI branch (updt_nand.h), for appliances whose boot
// files lie on the UBI volume "ubi0:patch" and on raw NAND partitions, and
// the eMMC branch, for appliances whose boot files lie on the eMMC volume
// "/dev/sda4"; with them the mount of the boot volume that both branches use.
//
// The run takes this only when the boot library reports no install-flag
// support, which it always reports: no run reaches this area. Both volumes
// are mounted at QIRA_BOOT_MOUNT_POINT, without the boot lock.
#ifndef UPDT_BOOTMEDIA_H
#define UPDT_BOOTMEDIA_H

#include "updt_bootimg.h"
#include "updt_step.h"

// The eMMC volume that holds the boot files.
#define UPDT_EMMC_BOOT_VOLUME "/dev/sda4"

// The eMMC branch's own boot-file table and its count (8 once filled).
extern PATCHINFO grgEmmcPatchInfo[UPDT_PATCH_INFO_MAX];
extern int gnEmmcPatchInfo;

// The flash block without install-flag support: the medium chosen by the
// flags (ubi flag: the UBI branch on grgPatchInfo; else the eMMC-boot flag:
// the eMMC branch on grgEmmcPatchInfo; else neither), progress A:10 and P:0,
// the patch's boot-loader script, then the branch. `fNoChecksum` is option
// -r. A step of the run (updt_step.h): when it goes on, the staging follows;
// every failure is a plain end in stage P (a branch puts the old files back
// itself): UPDT_FAIL_BOOT_SCRIPT, or the branch's UPDT_FAIL_BOOT_PARTITION
// (mount), UPDT_FAIL_PATCH_INFO, UPDT_FAIL_BACKUP, UPDT_FAIL_INSTALL or
// UPDT_FAIL_VERIFY.
UPDT_STEP_END UPDTBootMediaUpdate(int fNoChecksum);

// The mount point of the boot volume in world-writable /tmp is made when
// absent and used only as a real directory of root's own: a link planted
// there would move the mount elsewhere. Then mounts the volume; 0, or
// non-zero after "Fail to mount [<device>]".
int UPDTMountBootVolume(const char *szDevice, int fUbifs);

#endif
