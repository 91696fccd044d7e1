// Command pipes without a shell: a program path and an argument vector in
// place of a command line, and the list of the streams still open.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "qlibc_scoped.h"
#include "proc_wait.h"

static const char kQlibcSource[] = "proc_popen";

namespace {

POPEN_ENTRY *gpPopenList = nullptr;  // newest first
int gPopenListLock = 0;              // 0 free, 1 held

void PopenUnlock()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::atomic_ref<int>(gPopenListLock).store(0, std::memory_order_relaxed);
}

struct PopenMode {
    bool read = false;
    bool write = false;
    bool keepCloexec = false;
    bool outToPipe = true;
    bool errToPipe = false;
};

bool ParseMode(const char *szMode, PopenMode *mode)
{
    for (const char *p = szMode; *p; ++p) {
        switch (*p) {
        case 'r': mode->read = true; break;
        case 'w': mode->write = true; break;
        case 'e': mode->keepCloexec = true; break;
        case 'B':
            mode->outToPipe = true;
            mode->errToPipe = true;
            break;
        case 'E':
            mode->outToPipe = false;
            mode->errToPipe = true;
            break;
        default: return false;
        }
    }
    if (mode->read == mode->write)
        return false;
    if (mode->write) {
        mode->outToPipe = false;
        mode->errToPipe = false;
    }
    return true;
}

// Puts the child's end of the pipe on `target`.
void PipeOnto(int end, int target)
{
    if (end == target)
        fcntl(end, F_SETFD, fcntl(end, F_GETFD) & ~FD_CLOEXEC);
    else
        dup2(end, target);
}

[[noreturn]] void RunChild(const char *szPath, char *const argv[], const PopenMode &mode, int end)
{
    if (mode.read) {
        if (mode.outToPipe)
            PipeOnto(end, 1);
        if (mode.errToPipe)
            PipeOnto(end, 2);
    } else {
        PipeOnto(end, 0);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        if (mode.read) {
            dup2(null, 0);
            if (!mode.outToPipe)
                dup2(null, 1);
            if (!mode.errToPipe)
                dup2(null, 2);
        } else {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (null > 2)
            close(null);
    }
    // Streams opened earlier are the parent's business. Descriptors 0-2
    // have just been set up for this child, whatever stream of the parent
    // sat there before.
    for (POPEN_ENTRY *p = gpPopenList; p != nullptr; p = p->pNext) {
        int fd = fileno(p->pStream);
        if (fd > 2)
            close(fd);
    }
    execv(szPath, argv);
    _exit(127);
}

}  // namespace

void QLIBCProcPopenLock(void)
{
    std::atomic_ref<int> lock(gPopenListLock);
    unsigned failed = 0;
    while (lock.exchange(1) != 0) {
        if (++failed == 65536) {
            sched_yield();
            failed = 0;
        }
    }
}

FILE *QLIBCProcPopenArgv(const char *szPath, const char *szMode, char *const argv[])
{
    PopenMode mode;
    if (szPath == nullptr || szMode == nullptr || argv == nullptr || !ParseMode(szMode, &mode))
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_SYSTEM_CALL, nullptr);
    qlibc::UniqueFd mine(mode.read ? fds[0] : fds[1]);
    qlibc::UniqueFd theirs(mode.read ? fds[1] : fds[0]);
    qlibc::UniqueMalloc<POPEN_ENTRY> entry(static_cast<POPEN_ENTRY *>(calloc(1, sizeof(POPEN_ENTRY))));
    if (!entry)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    pid_t pid = fork();
    if (pid == 0)
        RunChild(szPath, argv, mode, theirs.Get());
    theirs.Reset();
    if (pid < 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_FORK_FAILED, nullptr);
    entry->pid = pid;
    if (!mode.keepCloexec)
        fcntl(mine.Get(), F_SETFD, fcntl(mine.Get(), F_GETFD) & ~FD_CLOEXEC);
    FILE *stream = qlibc::FdOpen(mine, mode.read ? "r" : "w").release();
    if (stream == nullptr) {
        // The child sees the pipe close and ends on its own.
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, nullptr);
    }
    entry->pStream = stream;
    QLIBCProcPopenLock();
    entry->pNext = gpPopenList;
    gpPopenList = entry.release();
    PopenUnlock();
    return stream;
}

FILE *QLIBCProcPopen(const char *szPath, const char *szMode, ...)
{
    if (szPath == nullptr || szMode == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, nullptr);
    std::vector<char *> argv;
    va_list ap;
    va_start(ap, szMode);
    try {
        argv.push_back(const_cast<char *>(szPath));
        while (const char *arg = va_arg(ap, const char *))
            argv.push_back(const_cast<char *>(arg));
        argv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        va_end(ap);
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    }
    va_end(ap);
    return QLIBCProcPopenArgv(szPath, szMode, argv.data());
}

int QLIBCProcPclose(FILE *pStream)
{
    if (pStream == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    pid_t pid = -1;
    QLIBCProcPopenLock();
    for (POPEN_ENTRY **pp = &gpPopenList; *pp != nullptr; pp = &(*pp)->pNext) {
        POPEN_ENTRY *entry = *pp;
        if (entry->pStream == pStream) {
            fclose(pStream);
            pid = entry->pid;
            *pp = entry->pNext;
            free(entry);
            break;
        }
    }
    PopenUnlock();
    if (pid < 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_CHILD_WAIT, -1);
    int status = 0;
    // ECHILD too: a status nobody can collect shows nothing about the child.
    if (QLIBCProcWaitPid(pid, &status) < 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_CHILD_WAIT, -1);
    return status;
}
