// Which boot files the patch carries, and the room each takes.
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "boot_files.h"
#include "qira_boot.h"
#include "qlibc_err.h"
#include "updt_bootimg.h"
#include "updt_log.h"

int QIRABootInitPatch(PATCHINFO *rgPatchInfo, int nPatchInfo)
{
    for (int i = 0; i < nPatchInfo; i++) {
        PATCHINFO &entry = rgPatchInfo[i];
        struct stat st;
        if (access(entry.file, F_OK) != 0) {
            entry.fneedupdate = 0;
            if (entry.frequired == 1) {
                UPDT_LOG(LOG_ERR, "Lake of %s for upgrade", entry.file);
                return -1;
            }
            // The room the partition's own copy takes, if it has one.
            char szPath[kBootTextSize];
            bool fits = BootPathFormat(szPath, "%s/%s", QIRA_BOOT_MOUNT_POINT, entry.file);
            if (fits && stat(szPath, &st) == 0) {
                entry.datalen = static_cast<uint32_t>(st.st_blocks * 512);
                continue;
            }
            if (fits && errno == ENOENT) {
                entry.datalen = 0;
                continue;
            }
            UPDT_LOG(LOG_ERR, "Failed to stat file %s", szPath);
            return -1;
        }
        if (stat(entry.file, &st) != 0) {
            QLIBC_LOG_AT(LOG_ERR, "QIRABootInitPatch", ": failed to stat file %s", entry.file);
            return -1;
        }
        entry.fneedupdate = 1;
        entry.datalen = static_cast<uint32_t>(st.st_blocks * 512);
    }
    return 0;
}
