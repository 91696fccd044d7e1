// The boot files written to raw NAND partitions.
#include <cstring>
#include <syslog.h>

#include "nand.h"
#include "updt_log.h"
#include "updt_nand.h"

// The third boot file has one name, "vender", in the patch, on the volume and
// in the backup: its partition is found under that name too.
const UPDT_MTD_DEVICE grgMtdDevices[UPDT_MTD_DEVICE_COUNT] = {
    {"zImage", "/dev/mtd3"},
    {"rd.gz", "/dev/mtd4"},
    {"vender", "/dev/mtd5"},
};

int UPDTGetMtdByName(const char *szPart, const char **pszDevice)
{
    if (szPart == nullptr || pszDevice == nullptr) {
        UPDT_LOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    *pszDevice = nullptr;
    for (const UPDT_MTD_DEVICE &mtd : grgMtdDevices) {
        if (strcmp(szPart, mtd.szPart) == 0) {
            *pszDevice = mtd.szDevice;
            break;
        }
    }
    return 0;
}

const char *NandMtdDevice(const char *szPart)
{
    const char *szDevice = nullptr;
    return UPDTGetMtdByName(szPart, &szDevice) == 0 ? szDevice : nullptr;
}
