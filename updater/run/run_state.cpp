// The run-wide state, set by main() at start and read by the steps.
#include "updt_run.h"

char gszUpgradeDir[32];
char gszPatchDir[256];
int gfGroupUpdate;
int gfEmmcBoot;
int gfUbiRootVolume;
int gfNetInstall;
