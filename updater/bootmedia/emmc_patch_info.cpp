// The eMMC branch's boot-file table.
#include "updt_bootmedia.h"

PATCHINFO grgEmmcPatchInfo[UPDT_PATCH_INFO_MAX];
int gnEmmcPatchInfo;
