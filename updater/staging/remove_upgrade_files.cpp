// Takes the staged archives out of the upgrade directory again.
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

#include "qlibc_proc.h"
#include "updt_log.h"
#include "updt_run.h"
#include "updt_staging.h"

void UPDTRemoveUpgradeFiles(void)
{
    static const struct {
        const char *szName;
        bool fDir;  // a directory (packages may be one): removed with rm -rf
    } kStaged[] = {
        {kUPDTStagedTar, false},     {kUPDTStagedTarPart, false}, {kUPDTStagedTarGz, false},
        {kUPDTStagedPackages, true}, {kUPDTStagedIndexdb, false}, {kUPDTStagedHdpackImg, false},
    };
    static_assert(sizeof(gszUpgradeDir) + sizeof(kUPDTStagedHdpackImg) < 4096, "paths are never cut");

    for (const auto &staged : kStaged) {
        char szPath[4096] = {};
        snprintf(szPath, sizeof(szPath), "%s/%s", gszUpgradeDir, staged.szName);
        if (access(szPath, F_OK) != 0)
            continue;
        if (staged.fDir) {
            if (QLIBCExec("/bin/rm", "-rf", szPath, nullptr, nullptr) != 0)
                UPDT_LOG(LOG_ERR, "remove %s fail [%m]", szPath);
        } else if (unlink(szPath) != 0) {
            UPDT_LOG(LOG_ERR, "unlink %s fail [%m]", szPath);
        }
    }
}
