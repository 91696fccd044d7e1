// In a network install: an internal volume must have room for twice the
// unpacked packages. 0 pass, -1 fail.
#include <cstdint>
#include <cstdio>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_fs.h"
#include "qlibc_list.h"
#include "updt_analysis.h"
#include "updt_log.h"
#include "updt_report.h"
#include "updt_version.h"

int CheckPackageSize(const UPDT_PATCH_VERSION *pPatch)
{
    static const char kName[] = "CheckPackageSize";
    // Sizes are range-checked when VERSION is read, so doubling cannot wrap.
    const uint64_t ullNeededKB = static_cast<uint64_t>(pPatch->packageExtractSize) * 2;
    int ret = -1;
    int nInternal = 0;
    int nOther = 0;
    bool fFound = false;

    QLIBC_LIST *pList = QLIBCListAlloc(1024);
    if (pList != nullptr) {
        FS_PATH_FILTER filter{};
        filter.prefix = "/volume";
        filter.flags = 1;
        if (FSPathEnum(&filter, &pList) < 0) {
            UPDT_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QLIBCErrGet());
        } else {
            for (int i = 0; i < pList->count && !fFound; i++) {
                const char *szPath = QLIBCListGet(pList, i);
                VOLUME_PATH_INFO info{};
                VolumePathParse(szPath, &info);
                if (info.type != 1) {
                    nOther++;
                    continue;
                }
                nInternal++;
                uint64_t ullAvailKB = FSGetFSAvailSize(szPath) >> 10;
                if (ullAvailKB > ullNeededKB)
                    fFound = true;
            }
            if (nInternal > 0)
                UPDT_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", kName, nInternal,
                         nOther);
            if (fFound || nInternal == 0) {
                ret = 0;
            } else {
                char szMsg[256];
                snprintf(
                    szMsg, sizeof(szMsg),
                    "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                    static_cast<double>((ullNeededKB >> 10) + 1));
                UPDTSetExtraMessage(szMsg);
            }
        }
    }
    QLIBCListFree(pList);
    UPDT_LOG(LOG_ERR, "%s, err=%d", kName, ret);
    return ret;
}
