// The current local date and time.
#include <ctime>

#include "qlibc_err.h"
#include "qlibc_hw.h"

static const char kQlibcSource[] = "time_date_get";

int TimeDateGet(TIME_DATE *pTimeDate)
{
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1))
        return QLIBC_ERR_FAIL(QLIBC_ERR_SYSTEM_CALL, -1);
    // The zone as TZ names it now, as localtime() would read it.
    tzset();
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_SYSTEM_CALL, -1);
    pTimeDate->year = tmNow.tm_year + 1900;
    pTimeDate->month = tmNow.tm_mon + 1;
    pTimeDate->day = tmNow.tm_mday;
    pTimeDate->hour = tmNow.tm_hour;
    pTimeDate->minute = tmNow.tm_min;
    pTimeDate->second = tmNow.tm_sec;
    return 0;
}
