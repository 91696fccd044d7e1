// Whether a process exists.
#include <cerrno>
#include <csignal>
#include <sys/types.h>

#include "qlibc_proc.h"

int QLIBCProcAlive(pid_t pid)
{
    // kill() of 0 or a negative id addresses process groups, which would
    // always answer for the caller's own group.
    if (pid <= 0)
        return 0;
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
