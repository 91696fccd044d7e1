// Puts the updater in place of the system's reboot program.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "reboot.h"
#include "updt_reboot.h"
#include "updt_run.h"
#include "updt_shell.h"

int UPDTReplaceReboot(void)
{
    // A second replacement would move the updater's copy over the only copy
    // of the system's reboot program.
    struct stat st;
    if (lstat(UPDT_REBOOT_BACKUP, &st) == 0 || rename(UPDT_REBOOT_PATH, UPDT_REBOOT_BACKUP) != 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to backup reboot binary.");
        return -1;
    }
    // From here on a failure leaves the rest as it is: the restore mends it.
    if (!UPDTIsNetInstall()) {
        if (unlink(UPDT_POWEROFF_PATH) != 0) {
            UPDT_REBOOT_LOG(LOG_ERR, "failed to remove original poweroff.");
            return -1;
        }
        if (unlink(UPDT_HALT_PATH) != 0) {
            UPDT_REBOOT_LOG(LOG_ERR, "failed to remove original halt.");
            return -1;
        }
        int ret = UPDTRunCommand("/bin/cp -af " UPDT_REBOOT_BACKUP " " UPDT_POWEROFF_PATH, UPDT_TEST_EXIT_STATUS);
        if (ret != 0) {
            UPDT_REBOOT_LOG(LOG_ERR, "failed to create new poweroff.");
            return ret;
        }
        ret = UPDTRunCommand("/bin/cp -af " UPDT_REBOOT_BACKUP " " UPDT_HALT_PATH, UPDT_TEST_EXIT_STATUS);
        if (ret != 0) {
            UPDT_REBOOT_LOG(LOG_ERR, "failed to create new halt.");
            return ret;
        }
    }
    int ret = UPDTRunCommand("/bin/cp -af updater " UPDT_REBOOT_PATH, UPDT_TEST_EXIT_STATUS);
    if (ret != 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to create new reboot.");
        return ret;
    }
    return 0;
}
