// Pre-update analysis and the space checks it uses.
#ifndef UPDT_ANALYSIS_H
#define UPDT_ANALYSIS_H

#include <cstdint>

#include "updt_version.h"

int UPDTAnalyzePatch(int fNetInstall, UPDT_PATCH_VERSION *pPatch);
int CheckPackageSize(const UPDT_PATCH_VERSION *pPatch);
int UPDTCheckSysPartSpace(int64_t llExtractSizeKB);
int UPDTIsSysPartResizable(uint64_t ullSectors);

#define UPDT_MSG_SYS_VOLUME_INSUFFICIENT                                                                               \
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default."

#endif
