// Forced unmount of a directory; the exit status of umount.
#include "updt_shell.h"

int UPDTUmountForce(const char *szDir)
{
    char szCmd[1024];
    return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/umount -f %s", szDir);
}
