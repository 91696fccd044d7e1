// Names of the FIS directory: lookups ignoring case, and the reserved
// partitions.
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"

std::string FlashEntryName(const FIS_ENTRY &entry)
{
    return std::string(entry.szName, strnlen(entry.szName, sizeof(entry.szName)));
}

bool FlashNameEqual(const char *szName, std::string_view other)
{
    if (szName == nullptr || strlen(szName) != other.size())
        return false;
    for (size_t i = 0; i < other.size(); i++) {
        if (tolower(static_cast<unsigned char>(szName[i])) != tolower(static_cast<unsigned char>(other[i])))
            return false;
    }
    return true;
}

int GetIdxByName(const char *szName, const FIS_ENTRY *rgEntries, int nEntries)
{
    static const char kName[] = "GetIdxByName";
    if (szName == nullptr || rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error");
        return -1;
    }
    for (int i = 0; i < nEntries; i++) {
        if (FlashNameEqual(szName, FlashEntryName(rgEntries[i])))
            return i;
    }
    QLIBC_LOG_AT(LOG_ERR, kName, ": unknown partition name [%s]", szName);
    return -1;
}

int UPDTIsReservedPartition(const char *szName)
{
    for (const char *szReserved : {"vendor", "RedBoot Config", "FIS Directory"}) {
        if (FlashNameEqual(szName, szReserved))
            return 1;
    }
    return 0;
}
