// The partitions' devices and the values the family hands on.
#include <syslog.h>

#include "flashpart.h"
#include "updt_flashpart.h"

// Empty: nothing of the program fills it.
UPDT_PART_DEVICE gPartDevices[UPDT_PART_DEVICE_MAX];
uint32_t gEraseBlockSize;
uint64_t gDoneBytes;
uint64_t gTotalBytes;

const char *SzUPDTGetDeviceByName(const char *szName)
{
    static const char kName[] = "SzUPDTGetDeviceByName";
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", kName, __LINE__);
        return nullptr;
    }
    for (const UPDT_PART_DEVICE &pair : gPartDevices) {
        if (pair.szName == nullptr || pair.szName[0] == '\0')
            break;
        if (FlashNameEqual(pair.szName, szName))
            return pair.szDevice;
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", kName, __LINE__, szName);
    return nullptr;
}
