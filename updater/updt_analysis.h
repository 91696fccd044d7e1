// Pre-update analysis and the space checks it uses.
#ifndef UPDT_ANALYSIS_H
#define UPDT_ANALYSIS_H

#include <cstdint>

#include "updt_version.h"

// Whether the patch in gszPatchDir may be installed: its version (into
// *pPatch, zeroed first), the system partition's room for its main archive,
// the rules over the running system, the same model and, in a network
// install (`fNetInstall`), the room for the packages and, unless
// gfUbiRootVolume, the strict rules over the system on the disk. 0, or the
// failure code of the first check that fails (updt_step.h: a version
// reader's or the rules' code, UPDT_FAIL_NO_ROOM, UPDT_FAIL_MODEL or
// UPDT_FAIL_MOUNT_DISK); a disk without a readable system passes. Leaves
// "extramsg" in the message file for the failures that tell the user what
// to do, and nothing mounted: in a network install without gfUbiRootVolume
// "/tmpRoot" is unmounted at the end, whatever happened.
int UPDTAnalyzePatch(int fNetInstall, UPDT_PATCH_VERSION *pPatch);
// The disk-check mode (-d): the system installed on the disk, mounted at
// "/tmpRoot" ("ubi0:rootfs" with gfUbiRootVolume, else the system partition),
// against the patch's VERSION in gszUpgradeDir under the strict rules. The
// run's exit code: 0 when the disk's system may take the patch or has no
// readable version; UPDT_FAIL_MOUNT_DISK; a version reader's or the rules'
// failure code; -1, with nothing mounted, outside a network install.
// "/tmpRoot" is force-unmounted at the end of every check that tried to mount
// it.
int UPDTDiskCheck(void);
// In a network install with Python installed: 0 when an internal volume has
// room for twice the unpacked packages, or there is no internal volume; -1
// otherwise (also when the volumes cannot be listed), with the
// "Insufficient capacity" sentence as "extramsg" when internal volumes were
// found short. Logs its verdict.
int CheckPackageSize(const UPDT_PATCH_VERSION *pPatch);
// 1 when the system partition (or "/dev/md0" on a RAID platform) holds
// `llExtractSizeKB` and 10240 KB more, and always with gfUbiRootVolume; 0
// when it does not or its size cannot be learned (logged).
int UPDTCheckSysPartSpace(int64_t llExtractSizeKB);
// 1 for a disk layout whose system partition can be enlarged (the third
// partition of "/dev/sda" starts beyond sector 1333331 and the first has
// 530082 or 273042 sectors), for which UPDTCheckSysPartSpace counts 361431 KB
// whatever its size. Else 0.
int UPDTIsSysPartResizable(uint64_t ullSectors);

#define UPDT_MSG_SYS_VOLUME_INSUFFICIENT                                                                               \
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default."

#endif
