// Runs a program in a prepared child and waits for its exit status.
#include <csignal>
#include <cstdarg>
#include <new>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "proc_wait.h"

static const char kQlibcSource[] = "proc_execl";

namespace {

// While a child runs, SIGCHLD must leave its status to be collected: a
// caller's SA_NOCLDWAIT or SIG_IGN (which the child would also inherit)
// is set aside and put back afterwards.
class ChildStatusKept {
public:
    ChildStatusKept()
    {
        struct sigaction act {};
        if (sigaction(SIGCHLD, nullptr, &act) != 0)
            return;
        if (act.sa_flags & SA_NOCLDWAIT) {
            act.sa_flags &= ~SA_NOCLDWAIT;
            noCldWait_ = true;
        }
        if (!(act.sa_flags & SA_SIGINFO) && act.sa_handler == SIG_IGN) {
            act.sa_handler = SIG_DFL;
            ignored_ = true;
        }
        if ((noCldWait_ || ignored_) && sigaction(SIGCHLD, &act, nullptr) != 0)
            noCldWait_ = ignored_ = false;
    }
    ~ChildStatusKept()
    {
        if (!noCldWait_ && !ignored_)
            return;
        struct sigaction act {};
        if (sigaction(SIGCHLD, nullptr, &act) != 0)
            return;
        if (noCldWait_)
            act.sa_flags |= SA_NOCLDWAIT;
        if (ignored_) {
            act.sa_flags &= ~SA_SIGINFO;
            act.sa_handler = SIG_IGN;
        }
        sigaction(SIGCHLD, &act, nullptr);
    }
    ChildStatusKept(const ChildStatusKept &) = delete;
    ChildStatusKept &operator=(const ChildStatusKept &) = delete;

private:
    bool noCldWait_ = false;
    bool ignored_ = false;
};

[[noreturn]] void ExecChild(const char *szPath, va_list ap)
{
    try {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(szPath));
        while (const char *arg = va_arg(ap, const char *))
            argv.push_back(const_cast<char *>(arg));
        argv.push_back(nullptr);
        execv(szPath, argv.data());
    } catch (const std::bad_alloc &) {
    }
    _exit(255);
}

int WaitChild(pid_t pid)
{
    int status = 0;
    // ECHILD: the status is lost, so nothing shows that the program worked.
    if (QLIBCProcWaitPid(pid, &status) < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

}  // namespace

int QLIBCProcExecl(const char *szPath, int flags, ...)
{
    int ret;
    {
        ChildStatusKept keep;
        pid_t pid = QLIBCProcForkEx(flags);
        if (pid == 0) {
            va_list ap;
            va_start(ap, flags);
            ExecChild(szPath, ap);
        }
        ret = pid < 0 ? -1 : WaitChild(pid);
    }
    if (ret == -1)
        QLIBC_ERR_RECORD(QLIBC_ERR_EXEC_FAILED);
    return ret;
}
