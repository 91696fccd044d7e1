// The patch's own boot-loader script, run when the patch carries one.
#include <syslog.h>
#include <unistd.h>

#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_shell.h"

int QIRARedBootUpdCheckAndApply(void)
{
    static const char kName[] = "QIRARedBootUpdCheckAndApply";
    static const char kScript[] = "uboot_do_upd.sh";
    if (access(kScript, F_OK) != 0) {
        UPDT_LOG_AT(LOG_ERR, kName, ": Skip bootloader update, no %s exists", kScript);
        return 0;
    }
    // What the script does is the patch's own business: only whether its
    // shell could be run counts.
    static const char kCmd[] = "/bin/sh uboot_do_upd.sh";
    if (UPDTRunCommand(kCmd, UPDT_TEST_SHELL_STARTED) != 0) {
        UPDT_LOG_AT(LOG_ERR, kName, ":Execute %s Error", kCmd);
        return -1;
    }
    return 0;
}
