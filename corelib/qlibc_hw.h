// Hardware operations: commands to the hardware controller (over the second
// serial line or the BIOS device), the power-on schedule, the hardware
// version text and the local date and time.
#ifndef QLIBC_HW_H
#define QLIBC_HW_H

#include <stddef.h>

// The BIOS device "/dev/qirabios" and its requests (read-write, type 'K').
#define QLIBC_BIOS_DEVICE "/dev/qirabios"
#define BIOS_IOC_HW_COMMAND 0xC0884B01u         // number 1, a HW_COMMAND_REQUEST
#define BIOS_IOC_AUTO_POWER_ON_SET 0xC1344B13u  // number 0x13, an AUTO_POWER_ON_SCHEDULE

// The second serial line, used for commands where "supportuart2" is set.
#define QLIBC_UART2_DEVICE "/dev/ttyS1"

// Hardware commands sent after a power-on schedule.
enum {
    HW_CMD_AUTO_POWER_ON_ENABLE = 0x5700,   // after an enabled schedule
    HW_CMD_AUTO_POWER_ON_DISABLE = 0x5701,  // after a disabled one
};

// A hardware command as the BIOS device takes it (136 bytes, host order).
typedef struct {
    int cmd;         // command code
    int len;         // the caller's data length
    char data[128];  // the caller's data, at most 127 bytes; the last byte is 0
} HW_COMMAND_REQUEST;

// One time of the power-on schedule.
typedef struct {
    unsigned char minute;    // 0 to 59
    unsigned char hour;      // 0 to 23
    unsigned char weekdays;  // bits 0 to 6, one per day in calendar order
} AUTO_POWER_ON_TIME;

#define AUTO_POWER_ON_MAX 100

// The power-on schedule, the caller's record and the device's payload
// (308 bytes, host order). The caller writes local times.
typedef struct {
    int count;    // entries in use, 0 to AUTO_POWER_ON_MAX
    int enabled;  // non-zero: the schedule is enabled
    AUTO_POWER_ON_TIME entries[AUTO_POWER_ON_MAX];
} AUTO_POWER_ON_SCHEDULE;

// The local date and time.
typedef struct {
    int year;    // the full year, such as 2014
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60
} TIME_DATE;

static_assert(sizeof(HW_COMMAND_REQUEST) == 136, "the BIOS device takes 136 bytes");
static_assert(sizeof(AUTO_POWER_ON_SCHEDULE) == 308, "the BIOS device takes 308 bytes");

// Sends a hardware command. Where "supportuart2" is set, one to three
// characters for the code go to the second serial line (the data plays no
// part): 0 sent, -1 failed (logged). Elsewhere the code and the data go to
// the BIOS device: the request's result, or -1 when the device cannot be
// opened. -1 for null data with a non-zero length; 0, and nothing sent, for a
// negative length.
int HWCommandSend(int cmd, int len, const char *data);

// Hands the power-on schedule to the BIOS device, its times converted to UTC
// when it is enabled, then sends the enable or disable command. 0, or -1 (a
// null or, when enabled, out-of-limit schedule records 0x0D00).
int ExternalAutoPowerOnHWSet(const AUTO_POWER_ON_SCHEDULE *pSchedule);

// The hardware version text that the kernel publishes, cut at "-j" and
// without its line end, zero-filled to cbBuf bytes. 0, or -1.
int HWVersionGet(char *szBuf, size_t cbBuf);

// The current local date and time; 0, or -1 with 0x8100 recorded.
int TimeDateGet(TIME_DATE *pTimeDate);

// The BIOS device opened read-write, or -1.
int BiosDeviceOpen(void);

// Sets an open serial line to 9600 baud, 8 data bits, no parity, one stop
// bit, receiver on, modem lines ignored, raw. 0, or -1 for a negative fd.
int QLIBCUartSetup(int fd);

#endif
