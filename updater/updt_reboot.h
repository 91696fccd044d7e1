// Reboot replacement and next power-on: the updater can take the place of
// the system's reboot program and, started under the name "reboot", turn a
// reboot into a power-off with the next power-on set one or two minutes
// ahead. No step of the run uses these operations.
#ifndef UPDT_REBOOT_H
#define UPDT_REBOOT_H

// The BIOS clock read of the BIOS device (read-write, type 'K', number 5).
#define BIOS_IOC_TIME_GET 0xC0074B05u

// What the BIOS clock read fills (7 bytes); each byte is a plain number.
typedef struct {
    unsigned char second;
    unsigned char minute;
    unsigned char hour;
    unsigned char rgReserved[4];  // not read
} BIOS_TIME;

static_assert(sizeof(BIOS_TIME) == 7, "the BIOS clock read fills 7 bytes");

// Waits for the tarvd daemon to end (and kills it after five seconds), then
// sets the next power-on to one minute after the BIOS clock in a network
// install, else two minutes after the local time. 0, or -1.
int UPDTSetNextPowerOn(void);

// Moves "/sbin/reboot" to "/sbin/reboot.bak" and copies "updater" of the
// working directory in its place; outside a network install "/sbin/poweroff"
// and "/sbin/halt" become copies of the old reboot program. 0; -1; or the
// exit status of a failed copy. Refused while "/sbin/reboot.bak" exists.
int UPDTReplaceReboot(void);

// Puts "/sbin/reboot.bak" back as "/sbin/reboot"; outside a network install
// "/sbin/poweroff" and "/sbin/halt" become symbolic links to it. 0; -1; or
// the exit status of a failed link.
int UPDTRestoreReboot(void);

// Started as "reboot" (the last part of szPath): sets the next power-on and,
// when that worked, runs "/sbin/poweroff"; 0. 1 under any other name, -1
// without a path.
int UPDTRebootMain(const char *szPath);

// Reads the BIOS clock from the open BIOS device; the request's result.
int UPDTBiosTimeGet(int fd, BIOS_TIME *pTime);

#endif
