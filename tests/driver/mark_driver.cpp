// Marks for the host: a line on the console, or a mark in the host's log of
// the appliance disk's writes (tests/vm/run --one-disk --log-writes): one
// sector below the first partition holding
// "=== mark TEXT", written with O_DIRECT and nothing else (no O_SYNC, no
// fsync, no flush), so that a mark neither flushes nor holds back what the
// kernel has not yet written; in the log it stands between the writes that
// reached the disk before it and those after it.
//   mark_driver write DEVICE SECTOR TEXT
//       writes the mark at SECTOR (8 and up: the MBR and its neighbours stay)
//   mark_driver progress DEVICE SECTOR VALUE
//       takes the place of the cat that reads the progress FIFO: copies its
//       standard input to its standard output, and writes the mark VALUE the
//       moment the input first holds the progress value VALUE ("R:0" read as
//       "R:0:")
//   mark_driver console VALUE
//       the same copy, and the line "progress VALUE" on the console
//       (vm_console.h) the moment the input first holds VALUE (the host's
//       view of when the run reported it)
// Exit status 0; 1 when the mark cannot be written (or the copy fails).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "vm_console.h"

namespace {

constexpr size_t kSectorBytes = 512;
// O_DIRECT wants its buffer aligned to the device's logical block; a page
// covers every disk here.
constexpr size_t kAlign = 4096;

bool WriteMark(const char *szDevice, long long iSector, const char *szText)
{
    if (iSector < 8) {
        fprintf(stderr, "mark_driver: sector %lld is below 8\n", iSector);
        return false;
    }
    void *pBuf = nullptr;
    if (posix_memalign(&pBuf, kAlign, kSectorBytes) != 0)
        return false;
    memset(pBuf, 0, kSectorBytes);
    const int cch = snprintf(static_cast<char *>(pBuf), kSectorBytes, "=== mark %s\n", szText);
    if (cch < 0 || static_cast<size_t>(cch) >= kSectorBytes) {
        // A cut mark would never be found by the host: refuse it whole.
        fprintf(stderr, "mark_driver: the mark does not fit in a sector: %s\n", szText);
        free(pBuf);
        return false;
    }
    bool fOk = false;
    int fd = open(szDevice, O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        perror("mark_driver: open");
    } else {
        ssize_t cb = pwrite(fd, pBuf, kSectorBytes, static_cast<off_t>(iSector) * kSectorBytes);
        fOk = cb == static_cast<ssize_t>(kSectorBytes);
        if (!fOk)
            perror("mark_driver: write");
        close(fd);
    }
    free(pBuf);
    return fOk;
}

bool WriteAll(int fd, const char *p, size_t cb)
{
    while (cb > 0) {
        ssize_t n = write(fd, p, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the standard input to the standard output and calls mark the
// first time the input holds the progress value szValue.
int CopyAndMark(const char *szValue, const std::function<bool()> &mark)
{
    // A progress text is "L:V:" and six blanks; the value is whole once its
    // second colon is there.
    const std::string want = std::string(szValue) + ":";
    std::string tail;
    bool fMarked = false;
    // A mark that cannot be made is reported at the end: the copy goes on,
    // so the run is read to its end all the same.
    int status = 0;
    char buf[4096];
    for (;;) {
        ssize_t cb = read(0, buf, sizeof buf);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return cb == 0 ? status : 1;
        if (!WriteAll(1, buf, static_cast<size_t>(cb)))
            return 1;
        if (fMarked)
            continue;
        tail.append(buf, static_cast<size_t>(cb));
        if (tail.find(want) != std::string::npos) {
            fMarked = true;
            if (!mark())
                status = 1;
            continue;
        }
        if (tail.size() > want.size())
            tail.erase(0, tail.size() - want.size());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "write") == 0)
        return WriteMark(argv[2], strtoll(argv[3], nullptr, 10), argv[4]) ? 0 : 1;
    if (argc == 5 && strcmp(argv[1], "progress") == 0) {
        const long long iSector = strtoll(argv[3], nullptr, 10);
        return CopyAndMark(argv[4], [&] { return WriteMark(argv[2], iSector, argv[4]); });
    }
    if (argc == 3 && strcmp(argv[1], "console") == 0)
        return CopyAndMark(argv[2], [&] { return vmconsole::Say(vmconsole::kProgress, argv[2]); });
    fprintf(stderr,
            "usage: mark_driver write DEVICE SECTOR TEXT | progress DEVICE SECTOR VALUE | console VALUE\n");
    return 2;
}
