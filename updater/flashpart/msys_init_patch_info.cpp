// The mSys figures of the working table over the partition records.
#include <sys/stat.h>
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"

int UPDTMSysInitPatchInfo(const FIS_ENTRY *rgEntries, int nEntries)
{
    static const char kName[] = "UPDTMSysInitPatchInfo";
    if (nEntries <= 0 || rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    gEraseBlockSize = MSYS_ERASE_UNIT;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", MSYS_FLASH_UNITS,
           static_cast<int>(MSYS_ERASE_UNIT));
    if (gnPatchInfo <= 0)
        return 0;
    // Entry k takes record k: there must be one for every entry.
    if (gnPatchInfo > nEntries || gnPatchInfo > UPDT_PATCH_INFO_MAX) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }

    int64_t llTotal = 0;
    for (int k = 0; k < gnPatchInfo; k++) {
        PATCHINFO &info = grgPatchInfo[k];
        struct stat st;
        int nblock;
        if (stat(info.file, &st) == 0) {
            nblock =
                FlashSetFigures(info, rgEntries[k], FlashFigures::kWrite, static_cast<uint64_t>(st.st_size), kName);
        } else {
            QLIBC_LOG_AT(LOG_ERR, kName, ": file [%s] not included in the patch package ", info.file);
            nblock = FlashSetFigures(info, rgEntries[k], FlashFigures::kUnchanged, 0, kName);
        }
        if (nblock < 0)
            return -1;
        // Every partition counts here, unchanged ones too.
        llTotal += nblock;
        FlashLogFigures(info, nblock, true);
    }
    if (llTotal > MSYS_FLASH_UNITS) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": the binary size exceeds flash size limit(total = %lld blocks)",
                     static_cast<long long>(llTotal));
        return -1;
    }
    return 0;
}
