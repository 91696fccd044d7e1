// Boot-loader upgrade on the first boot partition (the factory partition):
// the replacement of the boot loader, its verification, and the two steps of
// the run that use them.
#ifndef UPDT_BOOTLOADER_H
#define UPDT_BOOTLOADER_H

// The failure code of every final failure of the boot-loader steps.
#define UPDT_FACTORY_FAILURE_CODE 21

// Replaces the boot loader on the first boot partition when the installed
// build and the two boot-loader versions call for it. 0 nothing was done (no
// update needed, a model that never takes one, or the hardware version or the
// build number cannot be read), 1 the boot loader and its checksum file were
// written, -1 failed. The partition's GRUB_VER is left to the caller, which
// writes it once the new boot loader has been verified.
int UPDTFactoryUpgrade(void);

// Verifies the mounted first boot partition against its checksum files: bit 0
// of `mask` its "EFI/boot/" directory, any value above 1 its top. 0 when every
// selected directory verifies; -1 otherwise, also for a mask of 0.
int QIRAFactoryVerifyPatch(int mask);

// The run's boot-loader step: up to five attempts of the upgrade, each
// replacement verified, and the partition's GRUB_VER written once it is.
// 0 when done; otherwise the failure code, with *pfRollback 1 when the run
// ends with the rollback (five failed attempts) and 0 when it ends without
// (a failed verification in a group update).
int UPDTFactoryUpgradeStep(int *pfRollback);

// The run's special update in a group update whose patch holds
// ".update_qiraboot1": rd.gz and zImage to the top of the first boot
// partition and grub.conf into its "EFI/boot/", up to five attempts. 0 when
// done or not called for; otherwise the failure code, for the end with
// rollback.
int UPDTFactorySpecialUpdateStep(void);

#endif
