// The figures of one partition and their log line.
#include <climits>
#include <syslog.h>

#include "flashpart.h"
#include "updt_flashpart.h"

int FlashSetFigures(PATCHINFO &info, const FIS_ENTRY &entry, FlashFigures how, uint64_t cbImage, const char *szOp)
{
    const bool fWrite = how == FlashFigures::kWrite;
    const uint64_t cbData = fWrite ? cbImage : entry.uDataLen;
    // Taken in 64 bits: an image of 4 GiB in small erase blocks has more
    // blocks than an int counts, and such an entry gets no figures at all.
    const uint64_t ullBlocks = (cbData + gEraseBlockSize - 1) / gEraseBlockSize;
    const int64_t llBalance = static_cast<int64_t>(entry.uSize / gEraseBlockSize) - static_cast<int64_t>(ullBlocks);
    if (ullBlocks > INT_MAX || llBalance < INT_MIN || llBalance > INT_MAX) {
        FLASH_LOG(LOG_ERR, szOp, "figures of [%s] do not fit: %llu bytes in blocks of %u bytes.", info.part,
                  static_cast<unsigned long long>(cbData), gEraseBlockSize);
        return -1;
    }
    info.start = entry.uFlashBase;
    info.datalen = fWrite ? static_cast<uint32_t>(cbImage) : entry.uDataLen;
    info.size = entry.uSize;
    info.balance = static_cast<int>(llBalance);
    info.nadjust = 0;
    info.fneedupdate = fWrite ? 1 : 0;
    return static_cast<int>(ullBlocks);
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
