// BIOS upgrade: the patch's flash tool run on the patch's BIOS image, with the
// kernel modules and device nodes the tool needs.
#ifndef UPDT_BIOS_H
#define UPDT_BIOS_H

#include "updt_step.h"

// Installs the tool's kernel modules when they are missing, creates its device
// nodes, loads the modules, runs the tool and unloads the modules again.
// 0 when the tool exited with 0, 5 or 7; -1 for every failure.
int UPDTBiosUpgrade(void);

// UPDTBiosUpgrade and nothing else.
int UPDTBiosUpgradeEntry(void);

// The run's BIOS step (updt_step.h): UPDTBiosUpgrade; a failure ends the run
// with UPDT_FAIL_BIOS in stage P, with rollback.
UPDT_STEP_END UPDTBiosUpgradeStep(void);

#endif
