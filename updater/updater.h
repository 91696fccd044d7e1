// Run-wide state of the updater and the names every step shares.
#ifndef UPDATER_H
#define UPDATER_H

#include <syslog.h>

// Every log line of the updater names this source file.
#define UPDT_SRC "updater.c"

// One log line of the updater: "updater.c:<line> " and the message. The
// message stays a literal at the call site.
#define UPDT_LOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, UPDT_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Records `code` in the library's error state with the updater's source and
// line, as the library's own QLIBC_ERR_RECORD does with its.
#define UPDT_ERR_RECORD(code) QLIBCErrSet((code), UPDT_SRC, __LINE__)

extern char gszUpgradeDir[32];
extern char gszPatchDir[256];
extern int gfGroupUpdate;
extern int gfEmmcBoot;
extern int gfUbiRootVolume;
extern int gfNetInstall;

#endif
