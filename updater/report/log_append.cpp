// Appends one time-stamped line to the update log.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "qlibc_err.h"
#include "updt_report.h"

void UPDTLogAppend(const char *szText)
{
    if (szText == nullptr)
        return;

    char szTime[64] = {};
    time_t now = time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) != nullptr)
        strftime(szTime, sizeof(szTime), "%Y/%m/%d %H:%M:%S", &tmNow);

    std::string line;
    try {
        line.reserve(strlen(szText) + 24);
        line.append(szTime).append("\t").append(szText);
    } catch (const std::bad_alloc &) {
        return;
    }
    QLIBCErrorLogSet(UPDT_LOG_FILE, line.c_str());
}
