// Doubles for the reboot driver, linked in place of the library's local
// time, the BIOS clock read and the power-on schedule. A test sets them up
// with files in the appliance:
//   /doubles/local_time   "H M S" for TimeDateGet, or "fail"
//   /doubles/bios_clock   "H M S" for the BIOS clock read (plain numbers), or "fail"
//   /doubles/refuse       present: the schedule is refused
// Each schedule received is appended to /doubles/schedules as one line
// "count=C enabled=E entry0={M,H,0xW} others=zero|set"; like the library, the
// double refuses an enabled schedule outside its limits.
#include <cstdio>
#include <unistd.h>

#include "qlibc_hw.h"
#include "updt_reboot.h"

namespace {

// Hour, minute and second from a double's file; false for "fail" or none.
bool ReadTime(const char *szPath, int *pHour, int *pMinute, int *pSecond)
{
    FILE *fp = fopen(szPath, "r");
    if (fp == nullptr)
        return false;
    bool ok = fscanf(fp, "%d %d %d", pHour, pMinute, pSecond) == 3;
    fclose(fp);
    return ok;
}

bool WithinLimits(const AUTO_POWER_ON_SCHEDULE &s)
{
    if (s.count < 0 || s.count > AUTO_POWER_ON_MAX)
        return false;
    for (int i = 0; i < s.count; ++i)
        if (s.entries[i].minute > 59 || s.entries[i].hour > 23)
            return false;
    return true;
}

}  // namespace

int TimeDateGet(TIME_DATE *pTimeDate)
{
    TIME_DATE td = {2014, 6, 1, 0, 0, 0};
    if (!ReadTime("/doubles/local_time", &td.hour, &td.minute, &td.second))
        return -1;
    *pTimeDate = td;
    return 0;
}

int UPDTBiosTimeGet(int, BIOS_TIME *pTime)
{
    int hour, minute, second;
    if (!ReadTime("/doubles/bios_clock", &hour, &minute, &second))
        return -1;
    pTime->second = static_cast<unsigned char>(second);
    pTime->minute = static_cast<unsigned char>(minute);
    pTime->hour = static_cast<unsigned char>(hour);
    return 0;
}

int ExternalAutoPowerOnHWSet(const AUTO_POWER_ON_SCHEDULE *pSchedule)
{
    if (pSchedule == nullptr)
        return -1;
    bool fOthersZero = true;
    for (int i = 1; i < AUTO_POWER_ON_MAX; ++i) {
        const AUTO_POWER_ON_TIME &t = pSchedule->entries[i];
        if (t.minute != 0 || t.hour != 0 || t.weekdays != 0)
            fOthersZero = false;
    }
    FILE *fp = fopen("/doubles/schedules", "a");
    if (fp != nullptr) {
        const AUTO_POWER_ON_TIME &t = pSchedule->entries[0];
        fprintf(fp, "count=%d enabled=%d entry0={%d,%d,%#x} others=%s\n", pSchedule->count, pSchedule->enabled,
                t.minute, t.hour, t.weekdays, fOthersZero ? "zero" : "set");
        fclose(fp);
    }
    if (access("/doubles/refuse", F_OK) == 0)
        return -1;
    return pSchedule->enabled && !WithinLimits(*pSchedule) ? -1 : 0;
}
