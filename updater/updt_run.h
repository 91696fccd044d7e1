// The run-wide state of the updater: the options and platform flags that
// main() sets at start and the steps read, and the network-install test.
// After main() has changed into it, the working directory is the patch
// directory for the rest of the run.
#ifndef UPDT_RUN_H
#define UPDT_RUN_H

// The upgrade directory: "/volume1", or the argument of -v, -r or -d.
extern char gszUpgradeDir[32];
// The patch directory, absolute once main() has changed into it.
extern char gszPatchDir[256];
// -g: a group update.
extern int gfGroupUpdate;
// The platform flags "support_emmc_boot" and "support_ubifs_volume".
extern int gfEmmcBoot;
extern int gfUbiRootVolume;
// UPDTIsNetInstall() at start.
extern int gfNetInstall;

// 1 when "/initrd" does not exist (a network install), else 0; asked afresh.
int UPDTIsNetInstall(void);

#endif
