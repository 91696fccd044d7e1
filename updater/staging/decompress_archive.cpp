// Decompresses an xz stream in a child process, with the progress of each poll.
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "updt_log.h"
#include "updt_report.h"
#include "updt_shell.h"
#include "updt_staging.h"

int UPDTDecompressArchive(const char *szSrc, const char *szOut, int64_t llExtractSizeKB)
{
    // Composed here, before the fork, and run by the child: a text that does
    // not fit starts no child at all.
    char szCmd[4096];
    if (!UPDTComposeCommand(szCmd, sizeof(szCmd), "/usr/bin/xz -cd %s > %s", szSrc, szOut)) {
        UPDT_LOG(LOG_ERR, "command to decompress %s does not fit %zu bytes", szSrc, sizeof(szCmd));
        return -1;
    }

    pid_t pid = QLIBCProcFork();
    if (pid < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCProcFork fail[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrFileGet(), QLIBCErrLineGet());
        return -1;
    }
    if (pid == 0) {
        // xz and its shell ended by a signal fail too: their output is cut.
        if (UPDTExecute(szCmd) < 0) {
            UPDT_LOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
            _exit(1);
        }
        _exit(0);
    }

    off_t size = 0;  // the output's size seen last
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR)
            continue;
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
        if (done != 0)
            return -1;
        struct stat st;
        if (stat(szOut, &st) == 0)
            size = st.st_size;
        UPDTSetProgress('C', UPDTDecompressProgress(size, llExtractSizeKB));
        sleep(1);
    }
}
