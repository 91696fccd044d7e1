// Running other programs without a shell: forks with child set-up flags,
// exec-and-wait, command pipes, and small process helpers.
#ifndef QLIBC_PROC_H
#define QLIBC_PROC_H

#include <stdio.h>
#include <sys/types.h>

// Child set-up flags of QLIBCProcForkEx. The child runs the steps in this
// order: NICE_ZERO, PATH_ONLY, CLOSE_LOCKS (also done for CLOSE_FDS, once),
// NULL_STDIO, CLOSE_FDS, DETACH, SETSID, CHDIR_ROOT.
// QLIBCExec uses 0xBB (all but CLOSE_FDS and DETACH); 0xAB is the same
// without CHDIR_ROOT, for a child that keeps the caller's working directory.
enum {
    QLIBC_PROC_NULL_STDIO = 0x01,   // /dev/null on descriptors 0, 1 and 2
    QLIBC_PROC_CLOSE_LOCKS = 0x02,  // QLIBCLockCloseAll
    QLIBC_PROC_CLOSE_FDS = 0x04,    // QLIBCLockCloseAll, then close 3 and up
    QLIBC_PROC_PATH_ONLY = 0x08,    // empty environment but for PATH
    QLIBC_PROC_CHDIR_ROOT = 0x10,   // chdir("/")
    QLIBC_PROC_SETSID = 0x20,       // setsid()
    QLIBC_PROC_DETACH = 0x40,       // run as a grandchild; parent gets 1 or -1
    QLIBC_PROC_NICE_ZERO = 0x80,    // nice value 0
};

// One stream opened by the popen operations and not yet closed.
typedef struct POPEN_ENTRY {
    FILE *pStream;              // the caller's end of the pipe
    pid_t pid;                  // the child
    struct POPEN_ENTRY *pNext;  // older entries
} POPEN_ENTRY;

// One lock file of the appliance, as the child set-up closes them.
typedef struct QLIBC_LOCK_ENTRY {
    FILE *pStream;       // null when the lock file is not open
    const char *szPath;  // empty in the end entry
    int bit;             // single-bit mask; 0 in the end entry
    int fHeld;
    int count;
} QLIBC_LOCK_ENTRY;

// The process-wide lock-file table: 28 entries and an end entry (bit 0).
extern QLIBC_LOCK_ENTRY gQLIBCLockTable[29];

// In the child 0; in the parent the child's pid, or with QLIBC_PROC_DETACH
// 1 when the intermediate child exited normally with 0, else -1; -1 when
// the fork fails (0x9700 recorded).
int QLIBCProcForkEx(int flags);

// Runs `szPath` (not searched in PATH; also argument 0) with the arguments
// that follow, ended by a null pointer, in a child prepared by `flags`, and
// waits for it. Returns its exit status (255 when it cannot be executed),
// or -1 with 0x2A00 recorded when the fork or the wait fails or the child
// is ended by a signal.
int QLIBCProcExecl(const char *szPath, int flags, ...);

// QLIBCProcExecl of `szPath` with flags 0xBB and up to four arguments (a
// null one ends the list).
int QLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);

// Runs `argv[0]` (not searched in PATH) with the argument vector `argv`
// (element 0 included, null-terminated), without a shell, in the caller's
// working directory and environment, with its standard output in a file
// made anew at `szOutPath` with `mode` (qlibc::CreateAnew: whatever lies at
// the name goes first, and a link planted there is never written through),
// and waits for it. Returns its wait status; -1 when the file cannot be
// made, the program cannot be started or the wait fails. Records nothing.
int QLIBCProcSpawnToFile(const char *const argv[], const char *szOutPath, mode_t mode);

// fork() whose child has /dev/null on descriptors 0 to 2.
pid_t QLIBCProcFork(void);

// Starts `szPath` with the argument vector `argv` (element 0 included,
// null-terminated) and returns a stream on a pipe to it, or null. Mode
// letters: 'r' read its output, 'w' write its input (exactly one of the
// two), 'e' keep close-on-exec on the caller's end, 'B' (with 'r') read
// standard output and standard error, 'E' (with 'r') read standard error only.
FILE *QLIBCProcPopenArgv(const char *szPath, const char *szMode, char *const argv[]);
// The same with the arguments after `szMode`, ended by a null pointer.
FILE *QLIBCProcPopen(const char *szPath, const char *szMode, ...);
// Closes a stream from the popen operations and waits for its child.
// Returns the raw wait status, or -1.
int QLIBCProcPclose(FILE *pStream);
// Returns holding the lock of the list of popen streams.
void QLIBCProcPopenLock(void);

// fgets that retries up to three times on EINTR and leaves errno as it was.
char *QLIBCProcFgets(char *szBuf, int cbBuf, FILE *pStream);

// 1 when a process `pid` (above 0) exists, else 0.
int QLIBCProcAlive(pid_t pid);

// The number in a pid file; 0 when none can be read; -1 when the file
// cannot be opened or the path is null.
int QLIBCProcPidFileRead(const char *szPath);

// Closes every open lock file of the table and clears the held flags;
// 0, or -1 when closing a stream failed.
int QLIBCLockCloseAll(void);

#endif
