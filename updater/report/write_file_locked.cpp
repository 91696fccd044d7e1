// Writes a short text over the start of a file under an exclusive flock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "qlibc_scoped.h"
#include "updt_report.h"

namespace {

// The progress and message files sit in world-writable /tmp: a symbolic link
// planted at the name is never followed, it counts as a file that cannot be
// opened. Anything else at the name (a regular file, a FIFO) is written.
qlibc::UniqueFile OpenNoFollow(const char *szPath)
{
    qlibc::UniqueFd fd(open(szPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    const char *mode = "r+";
    if (!fd.Valid()) {
        fd.Reset(open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        mode = "w";
    }
    if (!fd.Valid())
        return nullptr;
    return qlibc::FdOpen(fd, mode);
}

}  // namespace

int UPDTWriteFileLocked(const char *szPath, const char *szText, int fWait)
{
    qlibc::UniqueFile fp = OpenNoFollow(szPath);
    if (!fp)
        return -1;

    int fd = fileno(fp.get());
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool locked = false;
        if (fWait != 0) {
            for (int i = 0; i < 20; i++) {
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    locked = true;
                    break;
                }
                usleep(337);
            }
        }
        if (!locked)
            return -2;
    }

    int ret = 0;
    size_t len = strlen(szText);
    if (fwrite(szText, 1, len, fp.get()) != len || fflush(fp.get()) != 0)
        ret = -3;

    flock(fd, LOCK_UN);
    return ret;
}
