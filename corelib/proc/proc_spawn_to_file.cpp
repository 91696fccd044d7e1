// Runs a program with its standard output in a file made anew.
#include <spawn.h>
#include <unistd.h>

#include "proc_wait.h"
#include "qlibc_proc.h"
#include "qlibc_scoped.h"

extern char **environ;

int QLIBCProcSpawnToFile(const char *const argv[], const char *szOutPath, mode_t mode)
{
    qlibc::UniqueFd out = qlibc::CreateAnew(szOutPath, mode);
    if (!out.Valid())
        return -1;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    // The file is open close-on-exec: only its copy on standard output reaches
    // the program (a dup2 onto itself clears the flag).
    int rc = posix_spawn_file_actions_adddup2(&actions, out.Get(), STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    out.Close();
    if (rc != 0)
        return -1;
    int status = 0;
    return QLIBCProcWaitPid(pid, &status) == pid ? status : -1;
}
