// Plain fork for a child that runs the caller's code, without a terminal's
// or the caller's standard descriptors.
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc_err.h"
#include "qlibc_proc.h"

static const char kQlibcSource[] = "proc_fork_close_io";

pid_t QLIBCProcFork(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        QLIBC_LOG(LOG_ERR, "fork error, errno=%m");
        return QLIBC_ERR_FAIL(QLIBC_ERR_FORK_FAILED, -1);
    }
    if (pid == 0) {
        int fd = open("/dev/null", O_RDWR);
        if (fd >= 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2)
                close(fd);
        }
    }
    return pid;
}
