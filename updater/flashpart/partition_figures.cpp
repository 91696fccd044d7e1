// The figures of one partition and their log line.
#include <syslog.h>

#include "flashpart.h"
#include "updt_flashpart.h"

int FlashSetFigures(PATCHINFO &info, const FIS_ENTRY &entry, FlashFigures how, uint64_t cbImage)
{
    const bool fWrite = how == FlashFigures::kWrite;
    const uint64_t cbData = fWrite ? cbImage : entry.uDataLen;
    const int nblock = static_cast<int>((cbData + gEraseBlockSize - 1) / gEraseBlockSize);
    info.start = entry.uFlashBase;
    info.datalen = fWrite ? static_cast<uint32_t>(cbImage) : entry.uDataLen;
    info.size = entry.uSize;
    info.balance = static_cast<int>(entry.uSize / gEraseBlockSize) - nblock;
    info.nadjust = 0;
    info.fneedupdate = fWrite ? 1 : 0;
    return nblock;
}

void FlashLogFigures(const PATCHINFO &info, int nblock, bool fMSys)
{
    const int size = static_cast<int>(info.size);  // shown in decimal after its "0x"
    const unsigned long datalen = info.datalen;
    if (fMSys)
        syslog(LOG_ERR,
               "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               info.part, info.file, info.start, size, datalen, nblock, info.balance, info.fneedupdate);
    else
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               info.part, info.file, info.start, size, datalen, nblock, info.balance, info.fneedupdate);
}

int FlashFormatSizes(const uint32_t *rgSizes)
{
    uint32_t rgUnits[MSYS_PARTITION_COUNT];
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        rgUnits[k] = static_cast<uint32_t>((uint64_t{rgSizes[k]} + gEraseBlockSize - 1) / gEraseBlockSize);
    return UPDTMSysFormat(rgUnits, MSYS_PARTITION_COUNT);
}
