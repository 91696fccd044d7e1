// Test code run in a forked child: for what a process may do only once (read
// a cached flag afresh, enter a namespace), for a second holder or waiter of
// a lock, for a process of another user.
//
//   EXPECT_EQ(RunInChild([] { return QLIBCConfSupportRaid(); }), 1);
//   pid_t waiter = StartChild([&] { ...; return 0; });
//   ... the test goes on beside it ...
//   EXPECT_EQ(WaitChild(waiter), 0);
//
// The child dies with the test process (a parent-death signal), so a test
// that fails or is killed leaves no child behind. GoogleTest failures inside
// the child are printed by the child; only its exit status comes back.
#ifndef TESTS_CHILD_H
#define TESTS_CHILD_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts `fn` in a forked child that exits with its result; the child's
// pid, or -1 when no child could be made.
inline pid_t StartChild(const std::function<int()> &fn)
{
    fflush(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A child that is the first process of a new PID namespace sees no
        // parent (0); any other pid means the parent is gone already.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(101);
        const pid_t ppid = getppid();
        if (ppid != parent && ppid != 0)
            _exit(101);
        int result = fn();
        fflush(nullptr);
        _exit(result);
    }
    return pid;
}

// Waits for a child: its exit status (0-255), 128 + the signal that killed
// it, or -1 when there is no such child.
inline int WaitChild(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `fn` in a child and gives its result as WaitChild does.
inline int RunInChild(const std::function<int()> &fn)
{
    return WaitChild(StartChild(fn));
}

#endif
