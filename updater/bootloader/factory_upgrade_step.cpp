// The run's boot-loader step: the upgrade of the first boot partition,
// verified, up to five attempts.
#include <syslog.h>

#include "bootloader_files.h"
#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "updt_bootloader.h"
#include "updt_log.h"
#include "updt_replace.h"
#include "updt_run.h"
#include "updt_shell.h"

namespace {

// Verifies what UPDTFactoryUpgrade wrote (`mask`: its result) and, once it
// verifies, puts the patch's GRUB_VER on the partition: only a verified boot
// loader may read as done at the next attempt or the next run. 0 verified,
// 1 not verified, -1 the partition could not be mounted.
int VerifyAndMarkDone(int mask)
{
    qiraboot::ScopedBootMount boot(QIRABootPart1Mount(), QIRABootPart1Umount);
    if (!boot.Held()) {
        UPDT_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    if (QIRAFactoryVerifyPatch(mask) != 0)
        return 1;
    UPDTReplaceFileWith(UPDT_PART1_GRUB_VER, UPDT_GRUB_VER_NAME, [](const char *szTo) {
        if (szTo == nullptr)
            return UPDTRunCommand("cp -f " UPDT_GRUB_VER_NAME " " UPDT_PART1_GRUB_VER, UPDT_TEST_EXIT_STATUS);
        char szCmd[1024];
        return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "cp -f " UPDT_GRUB_VER_NAME " %s", szTo);
    });
    return 0;
}

}  // namespace

UPDT_STEP_END UPDTFactoryUpgradeStep(void)
{
    for (int iAttempt = 0; iAttempt < UPDT_FACTORY_ATTEMPTS; iAttempt++) {
        int ret = UPDTFactoryUpgrade();
        if (ret == 0)
            return UPDTGoOn('P');
        if (ret < 0) {
            UPDT_LOG(LOG_INFO, "failed to update factory partition, retry %d", iAttempt);
            continue;
        }
        int verified = VerifyAndMarkDone(ret);
        if (verified == 0)
            return UPDTGoOn('P');
        if (verified < 0)
            continue;
        UPDT_LOG(LOG_ERR, "failed to verify images, retry %d", iAttempt);
        if (gfGroupUpdate)
            return UPDTStop(UPDT_FAIL_BOOT_LOADER, 'P');
    }
    UPDT_LOG(LOG_ERR, "fail to upgrade factory partition");
    return UPDTStopRollback(UPDT_FAIL_BOOT_LOADER, 'P');
}
