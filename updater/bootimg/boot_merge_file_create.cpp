// The merge file of the checksum lines, made anew in /tmp.
#include "qlibc_scoped.h"
#include "updt_bootimg.h"

int UPDTBootMergeFileCreate(void)
{
    qlibc::UniqueFd fd = qlibc::CreateAnew(UPDT_BOOT_MERGE_FILE, 0644);
    return fd.Valid() && fd.Close() == 0 ? 0 : -1;
}
