// The hand-over to the next boot: the patch archives staged in the upgrade
// directory under fixed names, the copy of the system patch files kept on the
// system partition for a later system migration, and the volume markers.
#ifndef UPDT_STAGING_H
#define UPDT_STAGING_H

#include <cstdint>

#include "updt_step.h"
#include "updt_version.h"

// The staged names in the upgrade directory, as the next boot looks for them.
inline constexpr char kUPDTStagedTar[] = "QiraUpgrade.tar";  // hda1.tgz decompressed
// What the decompression writes, renamed to kUPDTStagedTar once xz is done.
inline constexpr char kUPDTStagedTarPart[] = "QiraUpgrade.tar.part";
inline constexpr char kUPDTStagedTarGz[] = "QiraUpgrade.tar.gz";  // hda1.tgz moved
inline constexpr char kUPDTStagedPackages[] = "QiraUpgradePackages";
inline constexpr char kUPDTStagedIndexdb[] = "QiraUpgradeIndexdb.tgz";
inline constexpr char kUPDTStagedHdpackImg[] = "QiraUpgradeQirahdpackImg.tgz";

// Stages hda1.tgz (decompressed when fDecompress is set or the upgrade
// directory has room for the four extract sizes of pPatch and 10 MB more,
// else moved), writes C:70, then moves packages, indexdb.tgz and
// qirahdpack_img.tgz. The decompression writes kUPDTStagedTarPart, which is
// flushed and renamed to kUPDTStagedTar once xz has succeeded. What an earlier run left under the staged names is
// removed first. A step of the run (updt_step.h): when hda1.tgz can be
// neither moved nor decompressed, the staged archives are removed again and
// the run ends with UPDT_FAIL_STAGING in stage C, with rollback.
UPDT_STEP_END UPDTStageArchives(const UPDT_PATCH_VERSION *pPatch, int fDecompress);

// Decompresses the xz stream szSrc into szOut in a child process and polls it
// once a second, writing the progress of each poll in stage C. 0 when xz
// succeeded; -1 when the fork failed, xz failed or was ended by a signal, the
// child was ended by a signal or the wait failed.
int UPDTDecompressArchive(const char *szSrc, const char *szOut, int64_t llExtractSizeKB);

// The progress value of one poll of the decompression: seven tenths of the
// percentage of llExtractSizeKB that the output has reached, truncated as the
// appliance's progress has always been (10 % gives 6, 100 % gives 69). 0 when
// the extract size is 0 or less: no percentage can be formed from it.
int UPDTDecompressProgress(int64_t llOutputBytes, int64_t llExtractSizeKB);

// Mounts the system partition on /tmpRoot, empties .qira/patch on it and
// copies the system patch files there from the working directory in list
// order, stopping at the first that cannot be copied; flushes the partition
// to the disk and unmounts /tmpRoot in every case. A step of the run that never ends it: failures are logged
// only.
UPDT_STEP_END UPDTCopySystemPatchFiles(void);

// When the patch directory holds createvolume: creates the empty markers
// .manutil_install_package and .orvanta_install_create_vol in the upgrade
// directory (existing ones are left as they are) and sets the key size of
// .manutil_volume_size to the first line of createvolume.
void UPDTCreateVolumeMarkers(void);

// Removes the staged archives from the upgrade directory, and a partial
// decompression under kUPDTStagedTarPart; failures are logged and the
// removal goes on.
void UPDTRemoveUpgradeFiles(void);

#endif
