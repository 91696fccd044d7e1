// Boot-loader upgrade on the first boot partition (the factory partition):
// the replacement of the boot loader, its verification, and the two steps of
// the run that use them.
#ifndef UPDT_BOOTLOADER_H
#define UPDT_BOOTLOADER_H

#include "updt_step.h"

// Replaces the boot loader on the first boot partition when the installed
// build and the two boot-loader versions call for it. 0 nothing was done (no
// update needed, a model that never takes one, or the hardware version or the
// build number cannot be read), 1 the boot loader and its checksum file were
// written (each through a temporary name, updt_replace.h), -1 failed. The
// partition's GRUB_VER is left to the caller, which writes it the same way
// once the new boot loader has been verified.
int UPDTFactoryUpgrade(void);

// Verifies the mounted first boot partition against its checksum files: bit 0
// of `mask` its "EFI/boot/" directory, any value above 1 its top. 0 when every
// selected directory verifies; -1 otherwise, also for a mask of 0.
int QIRAFactoryVerifyPatch(int mask);

// The steps of the run (updt_step.h), in stage P.
//
// The boot-loader step: up to five attempts of the upgrade, each
// replacement verified, and the partition's GRUB_VER written once it is.
// Ends with UPDT_FAIL_BOOT_LOADER: with rollback after five failed attempts;
// plain at a failed verification in a group update.
UPDT_STEP_END UPDTFactoryUpgradeStep(void);

// The special update in a group update whose patch holds
// ".update_qiraboot1": rd.gz and zImage to the top of the first boot
// partition and grub.conf into its "EFI/boot/", each through a temporary
// name, up to five attempts; the
// run goes on when done or not called for. Ends with UPDT_FAIL_BOOT_LOADER
// and rollback after five failed attempts (whose rollback part does not run
// in a group update).
UPDT_STEP_END UPDTFactorySpecialUpdateStep(void);

#endif
