// Forced unmount of a directory; the exit status of umount.
#include <cstdlib>

#include "updt_execute.h"

int UPDTUmountForce(const char *szDir)
{
    char szCmd[1024];
    if (!UPDTFormatCommand(szCmd, sizeof(szCmd), "/bin/umount -f %s", UPDTShellQuote(szDir).c_str()))
        return 255;
    return UPDTExitStatus(system(szCmd));
}
