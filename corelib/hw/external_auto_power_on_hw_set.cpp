// Hands the power-on schedule to the BIOS device.
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>

#include "qlibc_err.h"
#include "qlibc_hw.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "external_auto_power_on_hw_set";

namespace {

// What the conversion relies on: a count the copy holds and times of a day.
bool WithinLimits(const AUTO_POWER_ON_SCHEDULE &sched)
{
    if (sched.count < 0 || sched.count > AUTO_POWER_ON_MAX)
        return false;
    for (int i = 0; i < sched.count; ++i)
        if (sched.entries[i].minute > 59 || sched.entries[i].hour > 23)
            return false;
    return true;
}

// Seconds to add to local time for UTC: the zone's offset and, while
// daylight saving is in force, its shift.
long UtcOffset(void)
{
    time_t now = time(nullptr);
    tzset();
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) == nullptr)
        return timezone;
    long shift = 0;
    if (tmNow.tm_isdst == 1) {
        tmNow.tm_isdst = 0;
        shift = static_cast<long>(mktime(&tmNow) - now);
    }
    return timezone - shift;
}

// The day mask when the time moves to the previous day (q 0), stays on the
// same day (1) or moves to the next (2): each bit moves q - 1 places round
// the week.
unsigned char MoveDays(unsigned char weekdays, int q)
{
    unsigned char mask = 0;
    for (int b = 0; b < 7; ++b)
        if (weekdays & (1u << b))
            mask |= static_cast<unsigned char>(1u << ((b + q - 1 + 7) % 7));
    return mask;
}

// The enabled schedule with its first `count` times in UTC; the entries after
// them are zero.
AUTO_POWER_ON_SCHEDULE ToUtc(const AUTO_POWER_ON_SCHEDULE &sched)
{
    AUTO_POWER_ON_SCHEDULE out;
    memset(&out, 0, sizeof out);
    out.count = sched.count;
    out.enabled = sched.enabled;
    const long offset = UtcOffset();
    const int hours = static_cast<int>(offset / 3600);
    const int minutes = static_cast<int>(offset % 3600 / 60);
    for (int i = 0; i < sched.count; ++i) {
        const AUTO_POWER_ON_TIME &in = sched.entries[i];
        int minute = in.minute + minutes;
        int hour = in.hour;
        if (minute < 0)
            hour -= 1;
        else if (minute >= 60)
            hour += 1;
        const int t = hour + hours + 24;
        out.entries[i].minute = static_cast<unsigned char>((minute + 60) % 60);
        out.entries[i].hour = static_cast<unsigned char>(t % 24);
        out.entries[i].weekdays = MoveDays(in.weekdays, t / 24);
    }
    return out;
}

}  // namespace

int ExternalAutoPowerOnHWSet(const AUTO_POWER_ON_SCHEDULE *pSchedule)
{
    // An enabled schedule beyond the limits would be converted past the end
    // of its copy or into times that are none.
    if (pSchedule == nullptr || (pSchedule->enabled && !WithinLimits(*pSchedule)))
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    qlibc::UniqueFd fd(BiosDeviceOpen());
    if (!fd.Valid())
        return -1;
    // A disabled schedule goes out exactly as the caller built it.
    AUTO_POWER_ON_SCHEDULE payload = pSchedule->enabled ? ToUtc(*pSchedule) : *pSchedule;
    if (ioctl(fd.Get(), BIOS_IOC_AUTO_POWER_ON_SET, &payload) < 0)
        return -1;
    // Without its command the device keeps the schedule it had.
    int cmd = pSchedule->enabled ? HW_CMD_AUTO_POWER_ON_ENABLE : HW_CMD_AUTO_POWER_ON_DISABLE;
    if (HWCommandSend(cmd, 0, nullptr) < 0)
        return -1;
    return 0;
}
