// The eMMC branch, which only the choice of the medium runs (private to this
// folder).
#ifndef UPDT_BOOTMEDIA_PRIVATE_H
#define UPDT_BOOTMEDIA_PRIVATE_H

#include "updt_step.h"

// The eMMC branch, from its mount to its unmount, as a step of the run (see
// UPDTBootMediaUpdate).
UPDT_STEP_END BootMediaEmmcBranch(int fNoChecksum);

#endif
