// BIOS upgrade: the patch's flash tool run on the patch's BIOS image, with the
// kernel modules and device nodes the tool needs.
#ifndef UPDT_BIOS_H
#define UPDT_BIOS_H

// The failure code of a failed BIOS upgrade.
#define UPDT_BIOS_FAILURE_CODE 21

// Installs the tool's kernel modules when they are missing, creates its device
// nodes, loads the modules, runs the tool and unloads the modules again.
// 0 when the tool exited with 0, 5 or 7; -1 for every failure.
int UPDTBiosUpgrade(void);

// UPDTBiosUpgrade and nothing else.
int UPDTBiosUpgradeEntry(void);

// The run's BIOS step: 0, or the failure code, for the end with rollback.
int UPDTBiosUpgradeStep(void);

#endif
