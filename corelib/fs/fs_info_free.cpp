// Frees a mounted file-system record.
#include <cstdlib>

#include "qlibc_fs.h"

void FSInfoFree(FS_INFO *pFSInfo)
{
    free(pFSInfo);
}
