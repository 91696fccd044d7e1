// Puts the system's reboot program back.
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "reboot.h"
#include "updt_reboot.h"
#include "updt_run.h"
#include "updt_shell.h"

namespace {

// A program that is not there counts as removed: a replacement that failed
// half-way leaves exactly that.
bool Remove(const char *szPath)
{
    return unlink(szPath) == 0 || errno == ENOENT;
}

}  // namespace

int UPDTRestoreReboot(void)
{
    if (access(UPDT_REBOOT_BACKUP, F_OK) != 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "backup file does not exist.");
        return -1;
    }
    if (!Remove(UPDT_REBOOT_PATH)) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to remove replaced reboot.");
        return -1;
    }
    if (rename(UPDT_REBOOT_BACKUP, UPDT_REBOOT_PATH) != 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to restore reboot binary.");
        return -1;
    }
    if (UPDTIsNetInstall())
        return 0;
    if (!Remove(UPDT_POWEROFF_PATH)) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to remove replaced poweroff.");
        return -1;
    }
    if (!Remove(UPDT_HALT_PATH)) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to remove replaced halt.");
        return -1;
    }
    int ret = UPDTRunCommand("/bin/ln -s " UPDT_REBOOT_PATH " " UPDT_POWEROFF_PATH, UPDT_TEST_EXIT_STATUS);
    if (ret != 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to restore poweroff.");
        return ret;
    }
    ret = UPDTRunCommand("/bin/ln -s " UPDT_REBOOT_PATH " " UPDT_HALT_PATH, UPDT_TEST_EXIT_STATUS);
    if (ret != 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "failed to restore halt.");
        return ret;
    }
    return 0;
}
