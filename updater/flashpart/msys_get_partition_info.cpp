// The eight partitions of the mSys flash, as FIS records.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"

namespace {

const char kName[] = "UPDTMSysGetPartitionInfo";

}  // namespace

int UPDTMSysGetPartitionInfo(FIS_ENTRY *rgEntries)
{
    if (rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error");
        return -1;
    }
    MSYS_PARTITION rgPairs[MSYS_PARTITION_COUNT] = {};
    {
        qlibc::UniqueFd fd(open(MSYS_DEVICE, O_RDWR | O_CLOEXEC));
        if (!fd.Valid()) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": fail to open /dev/mtd0, errno = %d", errno);
            return -1;
        }
        if (ioctl(fd.Get(), MSYS_IOC_GET_PARTITIONS, rgPairs) != 0) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": fail to get partition information, errno = %d", errno);
            return -1;
        }
    }
    return UPDTMSysPartitionRecords(rgPairs, rgEntries);
}

int UPDTMSysPartitionRecords(const MSYS_PARTITION *rgPairs, FIS_ENTRY *rgEntries)
{
    if (rgPairs == nullptr || rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error");
        return -1;
    }
    // Record k is named after the working table's entry k, whole or not at all.
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
        const char *szPart = grgPatchInfo[k].part;
        if (szPart != nullptr && strlen(szPart) >= sizeof(rgEntries[k].szName)) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": partition name [%s] is too long", szPart);
            return -1;
        }
    }
    uint32_t uBase = 0;
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
        FIS_ENTRY record{};
        if (grgPatchInfo[k].part != nullptr)
            strcpy(record.szName, grgPatchInfo[k].part);
        record.uFlashBase = uBase;
        record.uSize = rgPairs[k].uSize;
        record.uDataLen = rgPairs[k].uDataLen;
        uBase += rgPairs[k].uSize;
        rgEntries[k] = record;
    }
    return MSYS_PARTITION_COUNT;
}
