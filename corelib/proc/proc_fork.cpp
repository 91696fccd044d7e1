// Fork with a child prepared by the set-up flags.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "proc_wait.h"

static const char kQlibcSource[] = "proc_fork";

namespace {

// Keeps PATH and nothing else of the environment.
void KeepOnlyPath()
{
    std::optional<std::string> path;
    if (const char *p = getenv("PATH"))
        path = p;
    clearenv();
    if (path)
        setenv("PATH", path->c_str(), 1);
}

void NullStdio()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);
}

void CloseFrom3()
{
    long max = sysconf(_SC_OPEN_MAX);
#ifdef SYS_close_range
    if (max > 3 && syscall(SYS_close_range, 3u, static_cast<unsigned>(max - 1), 0u) == 0)
        return;
#endif
    for (long fd = 3; fd < max; ++fd)
        close(static_cast<int>(fd));
}

}  // namespace

int QLIBCProcForkEx(int flags)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_FORK_FAILED, -1);
    if (pid > 0) {
        if (!(flags & QLIBC_PROC_DETACH))
            return pid;
        // The intermediate child exits at once; its grandchild goes on.
        int status = 0;
        // A status that cannot be collected (ECHILD) or a child ended by a
        // signal does not show that the grandchild was started.
        if (QLIBCProcWaitPid(pid, &status) < 0)
            return -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    if (flags & QLIBC_PROC_NICE_ZERO)
        setpriority(PRIO_PROCESS, 0, 0);
    if (flags & QLIBC_PROC_PATH_ONLY)
        KeepOnlyPath();
    if (flags & (QLIBC_PROC_CLOSE_LOCKS | QLIBC_PROC_CLOSE_FDS))
        QLIBCLockCloseAll();
    if (flags & QLIBC_PROC_NULL_STDIO)
        NullStdio();
    if (flags & QLIBC_PROC_CLOSE_FDS)
        CloseFrom3();
    if (flags & QLIBC_PROC_DETACH) {
        pid_t grandchild = fork();
        if (grandchild < 0) {
            QLIBC_LOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (grandchild > 0)
            _exit(0);
        usleep(1);
    }
    if (flags & QLIBC_PROC_SETSID)
        setsid();
    if (flags & QLIBC_PROC_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // stays where it was
        }
    }
    return 0;
}
