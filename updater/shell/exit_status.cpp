// The exit status of a command run with system().
#include <sys/wait.h>

#include "updt_shell.h"

int UPDTExitStatus(int status)
{
    if (status == -1)
        return 255;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 255;
}
