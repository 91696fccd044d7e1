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
    char szCmd[kFlashCmdSize];
    bool fComposed =
        UPDTComposeCommand(szCmd, sizeof(szCmd),
                           "/bin/rm -rf %s/" UPDT_PART_BACKUP_DIR_NAME "; /bin/mkdir -p %s/" UPDT_PART_BACKUP_DIR_NAME,
                           gszPatchDir, gszPatchDir);
    syslog(LOG_ERR, "szCmd=[%s]", szCmd);
    if (!FlashExecute(szCmd, fComposed))
        return -1;

    for (int i = 0; i < nEntries; i++) {
        const std::string name = FlashEntryName(rgEntries[i]);
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr) {
            QLIBC_LOG_AT(LOG_ERR, kName, ": fail to get device path");
            return -1;
        }
        fComposed = UPDTComposeCommand(szCmd, sizeof(szCmd),
                                       "/bin/dd if=%s of=%s/" UPDT_PART_BACKUP_DIR_NAME "/mtd_%s bs=16384", szDevice,
                                       gszPatchDir, name.c_str());
        QLIBC_LOG_AT(LOG_ERR, kName, ": command=[%s]", szCmd);
        if (!FlashExecute(szCmd, fComposed))
            return -1;
        UPDTSetProgress('P', 30 + 5 * i);
    }
    return 0;
}
