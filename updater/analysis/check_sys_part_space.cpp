// Whether the system partition can hold the unpacked main archive. 1 or 0.
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc_conf.h"
#include "qlibc_fs.h"
#include "updt_analysis.h"
#include "updt_log.h"
#include "updt_run.h"

int UPDTCheckSysPartSpace(int64_t llExtractSizeKB)
{
    if (gfUbiRootVolume)
        return 1;

    uint32_t capacityKB = 0;
    if (QLIBCConfSupportRaid()) {
        const char *kRaid = "/dev/md0";
        int fd = open(kRaid, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            UPDT_LOG(LOG_ERR, "Failed to open [%s]", kRaid);
            return 0;
        }
        uint64_t ullBytes = 0;
        int rc = ioctl(fd, BLKGETSIZE64, &ullBytes);
        close(fd);
        if (rc != 0) {
            UPDT_LOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        capacityKB = static_cast<uint32_t>(ullBytes >> 10);
    } else {
        uint64_t ullStart = 0;
        uint32_t uType = 0;
        int64_t llSectors = RCPartitionConfigs(1, "/dev/sda", &ullStart, &uType);
        if (llSectors < 0) {
            UPDT_LOG(LOG_ERR, "RCPartitionConfigs(/dev/sda1) failed");
            return 0;
        }
        if (UPDTIsSysPartResizable(static_cast<uint64_t>(llSectors)))
            capacityKB = 361431;
        else
            capacityKB = static_cast<uint32_t>(static_cast<uint64_t>(llSectors) >> 1);
    }

    // capacity > extract + 10239, without adding to a size from the patch.
    if (static_cast<int64_t>(capacityKB) - 10239 > llExtractSizeKB)
        return 1;
    UPDT_LOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(capacityKB),
             static_cast<long long>(llExtractSizeKB) + 10240);
    return 0;
}
