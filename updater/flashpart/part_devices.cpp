// The partitions' devices and the values the family hands on.
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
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
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error");
        return nullptr;
    }
    for (const UPDT_PART_DEVICE &pair : gPartDevices) {
        if (pair.szName == nullptr || pair.szName[0] == '\0')
            break;
        if (FlashNameEqual(pair.szName, szName))
            return pair.szDevice;
    }
    QLIBC_LOG_AT(LOG_ERR, kName, ": unknown partition name [%s]", szName);
    return nullptr;
}
