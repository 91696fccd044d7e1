// The merge file of the checksum lines, made anew in /tmp.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "qlibc_scoped.h"
#include "updt_bootimg.h"

int UPDTBootMergeFileCreate(void)
{
    if (unlink(UPDT_BOOT_MERGE_FILE) != 0 && errno != ENOENT)
        return -1;
    qlibc::UniqueFd fd(open(UPDT_BOOT_MERGE_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd.Valid() && fd.Close() == 0 ? 0 : -1;
}
