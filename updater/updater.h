// Run-wide state of the updater and the names every step shares.
#ifndef UPDATER_H
#define UPDATER_H

// Every log line of the updater names this source file.
#define UPDT_SRC "updater.c"

extern char gszUpgradeDir[32];
extern char gszPatchDir[256];
extern int gfGroupUpdate;
extern int gfEmmcBoot;
extern int gfUbiRootVolume;
extern int gfNetInstall;

#endif
