// Erase blocks moved to the partitions whose image does not fit.
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"

namespace {

const char kName[] = "ErrUPDTAdjustPartitionSize";

// Reserved partitions and the boot loader's image never give blocks up.
bool MayGive(const PATCHINFO &info)
{
    return !UPDTIsReservedPartition(info.part) && !FlashNameEqual(info.part, "RedBoot.msys");
}

}  // namespace

// The table has UPDT_PATCH_INFO_MAX places; the entries after the counted ones
// up to the first without a part are moved too.
int ErrUPDTAdjustPartitionSize(PATCHINFO *rgPatchInfo, int nPatchInfo)
{
    if (rgPatchInfo == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    for (int i = 0; i < nPatchInfo; i++) {
        PATCHINFO &taker = rgPatchInfo[i];
        while (taker.balance < 0) {
            // A reserved partition would take blocks and never grow.
            int giver = -1;
            if (!UPDTIsReservedPartition(taker.part)) {
                for (int j = 0; j < nPatchInfo; j++) {
                    if (j != i && MayGive(rgPatchInfo[j]) &&
                        (giver < 0 || rgPatchInfo[j].balance > rgPatchInfo[giver].balance))
                        giver = j;
                }
            }
            if (giver < 0 || rgPatchInfo[giver].balance <= 0) {
                QLIBC_LOG_AT(LOG_ERR, kName, ": negative balance");
                return -1;
            }
            rgPatchInfo[giver].balance--;
            rgPatchInfo[giver].nadjust--;
            taker.balance++;
            taker.nadjust++;
        }
    }

    // Every partition after a moved one moves by the blocks moved before it
    // and changes its size by its own; reserved partitions stay where they are.
    int64_t llShift = 0;
    for (int i = 0; i < UPDT_PATCH_INFO_MAX && rgPatchInfo[i].part != nullptr && rgPatchInfo[i].part[0] != '\0'; i++) {
        PATCHINFO &info = rgPatchInfo[i];
        if (UPDTIsReservedPartition(info.part) || (info.nadjust == 0 && llShift == 0))
            continue;
        info.fneedupdate = 1;
        info.start += static_cast<uint32_t>(llShift) * gEraseBlockSize;
        llShift += info.nadjust;
        info.size += static_cast<uint32_t>(info.nadjust) * gEraseBlockSize;
    }
    return 0;
}
