// The run's special update of the first boot partition in a group update:
// the patch's kernel, ramdisk and boot menu, up to five attempts.
#include <syslog.h>
#include <unistd.h>

#include "bootloader_files.h"
#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "qlibc_proc.h"
#include "updt_bootloader.h"
#include "updt_log.h"
#include "updt_replace.h"
#include "updt_run.h"

namespace {

const char kMarker[] = ".update_qiraboot1";

// A patch file and where it goes on the mounted partition.
struct SpecialCopy {
    const char *szName;
    const char *szDest;
};

const SpecialCopy kCopies[] = {
    {"rd.gz", QIRA_BOOT_MOUNT_POINT "/rd.gz"},
    {"zImage", QIRA_BOOT_MOUNT_POINT "/zImage"},
    {"grub.conf", UPDT_PART1_LOADER_DIR "grub.conf"},
};

// The copies onto the mounted partition, in order, each through a temporary
// name; false at the first that fails. cp stays in the patch directory,
// where the names are found.
bool CopyAll(void)
{
    // 0xAB: QLIBCExec's set-up without the change to "/".
    const int kKeepDir = QLIBC_PROC_NICE_ZERO | QLIBC_PROC_SETSID | QLIBC_PROC_PATH_ONLY | QLIBC_PROC_CLOSE_LOCKS |
                         QLIBC_PROC_NULL_STDIO;
    for (const SpecialCopy &copy : kCopies) {
        int ret = UPDTReplaceFileWith(copy.szDest, copy.szName, [&](const char *szTo) {
            return QLIBCProcExecl("/bin/cp", kKeepDir, "-af", copy.szName, szTo != nullptr ? szTo : copy.szDest,
                                  nullptr);
        });
        if (ret != 0) {
            UPDT_LOG(LOG_ERR, "Failed to update %s on qiraboot1", copy.szName);
            return false;
        }
    }
    return true;
}

}  // namespace

UPDT_STEP_END UPDTFactorySpecialUpdateStep(void)
{
    if (!gfGroupUpdate || access(kMarker, F_OK) != 0)
        return UPDTGoOn('P');
    for (int iAttempt = 0; iAttempt < UPDT_FACTORY_ATTEMPTS; iAttempt++) {
        // An attempt whose mount failed has nothing to unmount, but it is a
        // failed attempt like any other and gets its retry notice.
        qiraboot::ScopedBootMount boot(QIRABootPart1Mount(), QIRABootPart1Umount);
        if (!boot.Held()) {
            UPDT_LOG(LOG_ERR, "Failed to mount factory partition");
        } else {
            bool fDone = CopyAll();
            boot.Release();
            if (fDone)
                return UPDTGoOn('P');
        }
        UPDT_LOG(LOG_INFO, "failed to specially update factory partition, retry %d", iAttempt);
    }
    UPDT_LOG(LOG_ERR, "fail to specially upgrade factory partition");
    return UPDTStopRollback(UPDT_FAIL_BOOT_LOADER, 'P');
}
