// Runs a program with its standard output in a file made anew.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "proc_wait.h"
#include "qlibc_proc.h"
#include "qlibc_scoped.h"

int QLIBCProcSpawnToFile(const char *const argv[], const char *szOutPath, mode_t mode)
{
    qlibc::UniqueFd out = qlibc::CreateAnew(szOutPath, mode);
    if (!out.Valid())
        return -1;

    // The child reports a failed exec through a close-on-exec pipe: a
    // successful exec closes it unwritten. (posix_spawn would say the same
    // through its return value, but not under every user-mode emulator.)
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    qlibc::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The file is open close-on-exec: only its copy on standard output
        // reaches the program (dup2 clears the flag on the copy).
        if (dup2(out.Get(), STDOUT_FILENO) >= 0)
            execv(argv[0], const_cast<char *const *>(argv));
        int err = errno;
        (void)!write(writeEnd.Get(), &err, sizeof(err));
        _exit(127);
    }
    out.Close();
    writeEnd.Close();

    int err = 0;
    ssize_t n;
    do {
        n = read(readEnd.Get(), &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    int status = 0;
    pid_t waited = QLIBCProcWaitPid(pid, &status);
    if (n != 0 || waited != pid)
        return -1;
    return status;
}
