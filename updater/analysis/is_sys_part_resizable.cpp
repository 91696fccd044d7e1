// Disk layouts whose system partition can be enlarged count a fixed capacity.
#include <cstdint>
#include <syslog.h>

#include "qlibc_fs.h"
#include "updt_analysis.h"
#include "updt_log.h"

int UPDTIsSysPartResizable(uint64_t ullSectors)
{
    uint64_t ullStart = 0;
    uint32_t uType = 0;
    if (RCPartitionConfigs(3, "/dev/sda", &ullStart, &uType) < 0) {
        UPDT_LOG(LOG_ERR, "RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    if (ullStart <= 1333331) {
        UPDT_LOG(LOG_ERR, "System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(ullStart));
        return 0;
    }
    return (ullSectors == 530082 || ullSectors == 273042) ? 1 : 0;
}
