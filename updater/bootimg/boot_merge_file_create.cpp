// The merge file of the checksum lines, made anew in /tmp.
#include <syslog.h>

#include "qlibc_scoped.h"
#include "updt_bootimg.h"
#include "updt_log.h"

int UPDTBootMergeFileCreate(void)
{
    qlibc::UniqueFd fd = qlibc::CreateAnew(UPDT_BOOT_MERGE_FILE, 0644);
    if (fd.Valid() && fd.Close() == 0)
        return 0;
    UPDT_LOG(LOG_ERR, "Fail to create %s [%m]", UPDT_BOOT_MERGE_FILE);
    return -1;
}
