// Dumps of every partition into the backup directory of the patch.
#include <string>
#include <syslog.h>

#include "flashpart.h"
#include "qlibc_err.h"
#include "updt_flashpart.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"

int UPDTBackupOldPartition(const FIS_ENTRY *rgEntries, int nEntries)
{
    static const char kName[] = "UPDTBackupOldPartition";
    if (nEntries <= 0 || rgEntries == nullptr) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": parameter error ");
        return -1;
    }
    // Each command is logged before it runs.
    const UPDT_CMD_SHOW showCmd = [](const char *szShown) { syslog(LOG_ERR, "szCmd=[%s]", szShown); };
    const UPDT_CMD_SHOW showCommand = [](const char *szShown) {
        QLIBC_LOG_AT(LOG_ERR, kName, ": command=[%s]", szShown);
    };
    char szCmd[kFlashCmdSize];
    if (UPDTExecuteFormatted(showCmd, szCmd, sizeof(szCmd),
                             "/bin/rm -rf %s/" UPDT_PART_BACKUP_DIR_NAME
                             "; /bin/mkdir -p %s/" UPDT_PART_BACKUP_DIR_NAME,
                             gszPatchDir, gszPatchDir) != 0)
        return -1;

    for (int i = 0; i < nEntries; i++) {
        const std::string name = FlashEntryName(rgEntries[i]);
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": fail to get device path");
            return -1;
        }
        if (UPDTExecuteFormatted(showCommand, szCmd, sizeof(szCmd),
                                 "/bin/dd if=%s of=%s/" UPDT_PART_BACKUP_DIR_NAME "/mtd_%s bs=16384", szDevice,
                                 gszPatchDir, name.c_str()) != 0)
            return -1;
        UPDTSetProgress('P', 30 + 5 * i);
    }
    return 0;
}
