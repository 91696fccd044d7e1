// The program started as "reboot": a power-off with the next power-on set.
#include <cstring>

#include "reboot.h"
#include "updt_reboot.h"
#include "updt_shell.h"

int UPDTRebootMain(const char *szPath)
{
    if (szPath == nullptr) {
        UPDT_REBOOT_LOG(LOG_ERR, "Invalid parameter.");
        return -1;
    }
    const char *szSlash = strrchr(szPath, '/');
    const char *szName = szSlash != nullptr ? szSlash + 1 : szPath;
    if (strcmp(szName, "reboot") != 0)
        return 1;
    // Without the next power-on set, a power-off would leave the appliance
    // off: the reboot is dropped instead.
    if (UPDTSetNextPowerOn() == 0)
        UPDTRunCommand(UPDT_POWEROFF_PATH, UPDT_TEST_SHELL_STARTED);
    return 0;
}
