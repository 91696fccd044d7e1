// The RedBoot figures of the working table over the FIS directory.
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "flashpart.h"
#include "qira_mtd.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"

namespace {

const char kName[] = "UPDTInitPatchInfo";

// The boot loader's image, checked against the flash before it is written.
const char kBootLoaderImage[] = "RedBoot.msys";

}  // namespace

int UPDTInitPatchInfo(const FIS_ENTRY *rgEntries, int nEntries)
{
    if (nEntries <= 0 || rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    const char *szDevice = SzUPDTGetDeviceByName("FIS Directory");
    unsigned char rgInfo[32];
    if (szDevice == nullptr || QIRAMTDGetDeviceInfo(szDevice, rgInfo, sizeof(rgInfo)) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": fail to get device info");
        return -1;
    }
    uint32_t uEraseSize;  // bytes 12 to 15 of the device's information
    memcpy(&uEraseSize, rgInfo + 12, sizeof(uEraseSize));
    return UPDTInitPatchInfoWithEraseSize(rgEntries, nEntries, uEraseSize);
}

int UPDTInitPatchInfoWithEraseSize(const FIS_ENTRY *rgEntries, int nEntries, uint32_t uEraseSize)
{
    if (nEntries <= 0 || rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    gEraseBlockSize = uEraseSize;
    if (gEraseBlockSize == 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": gEraseBlockSize == 0");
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
        QLIBC_LOG_AT(LOG_ERR, kName, ": ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx",
                     static_cast<unsigned long>(uDirBase), static_cast<unsigned long>(uBootBase),
                     static_cast<unsigned long>(uDirSize));
        QLIBC_LOG_AT(LOG_ERR, kName, ": flashsize == 0");
        return -1;
    }
    const uint32_t uFlashSize = uDirBase + uDirSize - uBootBase;
    if (uFlashSize == 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": flashsize == 0");
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", uFlashSize, gEraseBlockSize);

    uint64_t ullTotal = 0;
    for (int k = 0; k < gnPatchInfo && k < UPDT_PATCH_INFO_MAX; k++) {
        PATCHINFO &info = grgPatchInfo[k];
        const int idx = GetIdxByName(info.part, rgEntries, nEntries);
        if (idx < 0) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": get idx of partition %d [%s] fail", k, info.part);
            return -1;
        }
        struct stat st;
        bool fWrite = false;
        if (stat(info.file, &st) != 0)
            QLIBC_LOG_AT(LOG_ERR, kName, ": file [%s] not included in the patch package ", info.file);
        else
            fWrite = strcmp(info.file, kBootLoaderImage) != 0 ||
                     !FlashImageUnchanged(info.file, static_cast<uint64_t>(st.st_size));
        const int nblock =
            FlashSetFigures(info, rgEntries[idx], fWrite ? FlashFigures::kWrite : FlashFigures::kUnchanged,
                            fWrite ? static_cast<uint64_t>(st.st_size) : 0, kName);
        if (nblock < 0)
            return -1;
        // Only the partitions to write count, and only their blocks are shown.
        if (fWrite)
            ullTotal += static_cast<uint64_t>(nblock);
        FlashLogFigures(info, fWrite ? nblock : 0, false);
    }

    if (ullTotal > uFlashSize / gEraseBlockSize) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": the binary size exceeds flash size limit(total = %llu)",
                     static_cast<unsigned long long>(ullTotal));
        return -1;
    }
    return 0;
}
