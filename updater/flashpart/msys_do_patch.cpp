// The update of the mSys partitions, re-partitioning first when an image
// does not fit.
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"

namespace {

const char kName[] = "UPDTMSysDoPatch";

// Moves blocks to the partitions that need them and puts the new table on
// the flash. *pfRepartitioned is set before the table can change: the format
// may succeed and the partitioning fail.
bool Repartition(int *pfRepartitioned)
{
    QLIBC_LOG_AT(LOG_ERR, kName, ": NEED RE-PARTITION!!");
    if (gfGroupUpdate) {
        for (int k = 0; k < gnPatchInfo; k++) {
            struct stat st;
            if (stat(grgPatchInfo[k].file, &st) != 0) {
                QLIBC_LOG_AT(LOG_ERR, kName, ": failed to update. [%s] does not exist", grgPatchInfo[k].file);
                return false;
            }
        }
    }
    if (ErrUPDTAdjustPartitionSize(grgPatchInfo, gnPatchInfo) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": fail to resize");
        return false;
    }
    uint32_t rgSizes[MSYS_PARTITION_COUNT];
    for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
        rgSizes[k] = grgPatchInfo[k].size;
    *pfRepartitioned = 1;
    if (FlashFormatSizes(rgSizes) != 0) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": fail to resize");
        return false;
    }
    return true;
}

}  // namespace

int UPDTMSysDoPatch(const FIS_ENTRY *rgEntries, int nEntries, int *pfRepartitioned)
{
    if (nEntries <= 0 || rgEntries == nullptr || pfRepartitioned == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    if (gnPatchInfo <= 0)
        return 0;
    // Entry k may need record k's dump; a new table takes the sizes of all
    // eight entries (and so needs eight records).
    bool fNeedRepartition = false;
    for (int k = 0; k < gnPatchInfo && k < UPDT_PATCH_INFO_MAX; k++)
        fNeedRepartition = fNeedRepartition || grgPatchInfo[k].balance < 0;
    if (gnPatchInfo > nEntries || gnPatchInfo > UPDT_PATCH_INFO_MAX ||
        (fNeedRepartition && (gnPatchInfo < MSYS_PARTITION_COUNT || gEraseBlockSize == 0))) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    if (fNeedRepartition && !Repartition(pfRepartitioned))
        return -1;

    // Each command is logged before it runs.
    const UPDT_CMD_SHOW show = [](const char *szShown) { syslog(LOG_ERR, "szCmd=[%s]", szShown); };
    for (int k = 0; k < gnPatchInfo; k++) {
        const PATCHINFO &info = grgPatchInfo[k];
        if (*pfRepartitioned == 0 && info.fneedupdate != 1) {
            syslog(LOG_ERR, "%s: skip updating [%s]", kName, info.part);
            continue;
        }
        // The patch's image, or else the partition's own dump.
        char szCmd[kFlashCmdSize];
        const std::string image = std::string(gszPatchDir) + "/" + info.file;
        struct stat st;
        const int ret =
            stat(image.c_str(), &st) == 0
                ? UPDTExecuteFormatted(show, szCmd, sizeof(szCmd), "/bin/dd if=%s of=/dev/mtd%d bs=16384",
                                       image.c_str(), k)
                : UPDTExecuteFormatted(show, szCmd, sizeof(szCmd),
                                       "/bin/dd if=%s/" UPDT_PART_BACKUP_DIR_NAME "/mtd_%s of=/dev/mtd%d bs=16384",
                                       gszPatchDir, FlashEntryName(rgEntries[k]).c_str(), k);
        if (ret != 0)
            return -1;
        UPDTSetProgress('P', 65 + 5 * k);
        syslog(LOG_ERR, "%s: Finish updating [%s]", kName, info.part);
    }
    return 0;
}
