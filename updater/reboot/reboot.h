// Names shared by the reboot replacement's operations.
#ifndef UPDT_REBOOT_AREA_H
#define UPDT_REBOOT_AREA_H

#include <syslog.h>

// Every log line of the reboot replacement names this source file.
#define UPDT_REBOOT_SRC "updater_reboot.c"

// One log line of the reboot replacement: "updater_reboot.c:<line> " and the
// message. The message stays a literal at the call site.
#define UPDT_REBOOT_LOG(prio, fmt, ...)                                                                                \
    syslog((prio), "%s:%d " fmt, UPDT_REBOOT_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define UPDT_REBOOT_PATH "/sbin/reboot"
#define UPDT_REBOOT_BACKUP UPDT_REBOOT_PATH ".bak"
#define UPDT_POWEROFF_PATH "/sbin/poweroff"
#define UPDT_HALT_PATH "/sbin/halt"

#endif
