// Internal to the process module: waiting for one child.
#ifndef QLIBC_PROC_WAIT_H
#define QLIBC_PROC_WAIT_H

#include <cerrno>
#include <sys/types.h>
#include <sys/wait.h>

// waitpid(pid, pStatus, 0), repeated while a signal interrupts it. Returns
// what the last waitpid returned; errno tells why it failed.
inline pid_t QLIBCProcWaitPid(pid_t pid, int *pStatus)
{
    pid_t r;
    do {
        r = waitpid(pid, pStatus, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

#endif
