// The RedBoot figures of the working table over the FIS directory.
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "flashpart.h"
#include "qira_mtd.h"
#include "updater.h"
#include "updt_flashpart.h"

namespace {

const char kName[] = "UPDTInitPatchInfo";

// The boot loader's image, checked against the flash before it is written.
const char kBootLoaderImage[] = "RedBoot.msys";

}  // namespace

int UPDTInitPatchInfo(const FIS_ENTRY *rgEntries, int nEntries)
{
    if (nEntries <= 0 || rgEntries == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error ", kName, __LINE__);
        return -1;
    }
    const char *szDevice = SzUPDTGetDeviceByName("FIS Directory");
    unsigned char rgInfo[32];
    if (szDevice == nullptr || QIRAMTDGetDeviceInfo(szDevice, rgInfo, sizeof(rgInfo)) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get device info", kName, __LINE__);
        return -1;
    }
    uint32_t uEraseSize;  // bytes 12 to 15 of the device's information
    memcpy(&uEraseSize, rgInfo + 12, sizeof(uEraseSize));
    return UPDTInitPatchInfoWithEraseSize(rgEntries, nEntries, uEraseSize);
}

int UPDTInitPatchInfoWithEraseSize(const FIS_ENTRY *rgEntries, int nEntries, uint32_t uEraseSize)
{
    if (nEntries <= 0 || rgEntries == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error ", kName, __LINE__);
        return -1;
    }
    gEraseBlockSize = uEraseSize;
    if (gEraseBlockSize == 0) {
        syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", kName, __LINE__);
        return -1;
    }

    // The flash runs from the boot loader to the end of the FIS directory.
    uint32_t uDirBase = 0, uDirSize = 0, uBootBase = 0;
    for (int i = 0; i < nEntries; i++) {
        const std::string name = FlashEntryName(rgEntries[i]);
        if (FlashNameEqual("FIS Directory", name)) {
            uDirBase = rgEntries[i].uFlashBase;
            uDirSize = rgEntries[i].uSize;
        } else if (FlashNameEqual("RedBoot", name)) {
            uBootBase = rgEntries[i].uFlashBase;
        }
    }
    if (uDirSize == 0 || uDirBase <= uBootBase) {
        syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", kName, __LINE__,
               static_cast<unsigned long>(uDirBase), static_cast<unsigned long>(uBootBase),
               static_cast<unsigned long>(uDirSize));
        syslog(LOG_ERR, "%s(%d): flashsize == 0", kName, __LINE__);
        return -1;
    }
    const uint32_t uFlashSize = uDirBase + uDirSize - uBootBase;
    if (uFlashSize == 0) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", kName, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", uFlashSize, gEraseBlockSize);

    uint32_t uTotal = 0;
    for (int k = 0; k < gnPatchInfo && k < UPDT_PATCH_INFO_MAX; k++) {
        PATCHINFO &info = grgPatchInfo[k];
        const int idx = GetIdxByName(info.part, rgEntries, nEntries);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", kName, __LINE__, k, info.part);
            return -1;
        }
        struct stat st;
        bool fWrite = false;
        if (stat(info.file, &st) != 0)
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", kName, __LINE__, info.file);
        else
            fWrite = strcmp(info.file, kBootLoaderImage) != 0 ||
                     !FlashImageUnchanged(info.file, static_cast<uint64_t>(st.st_size));
        const int nblock = FlashSetFigures(info, rgEntries[idx], fWrite ? FlashFigures::kWrite : FlashFigures::kUnchanged,
                                           fWrite ? static_cast<uint64_t>(st.st_size) : 0);
        // Only the partitions to write count, and only their blocks are shown.
        if (fWrite)
            uTotal += static_cast<uint32_t>(nblock);
        FlashLogFigures(info, fWrite ? nblock : 0, false);
    }

    if (uTotal > uFlashSize / gEraseBlockSize) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", kName, __LINE__,
               static_cast<int>(uTotal));
        return -1;
    }
    return 0;
}
