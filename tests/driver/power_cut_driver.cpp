// Cuts the guest's power when an event happens, for the power-cut rows of
// the virtual appliance (tests/vm/guest/groups/powercut.sh):
//   power_cut_driver flag TEXT
//       as soon as the install flag reads '0' (the boot lock's release,
//       watched through inotify); nothing unsynced survives
//   power_cut_driver size PATH BYTES TEXT
//       once the file at PATH holds at least BYTES bytes: every other
//       process is stopped at once, what the kernel holds is written back
//       (as the kernel's own writeback may have done by then), then the cut
// Either way the line "cut TEXT" goes to the console (vm_console.h), then
// sysrq 'b' stops the machine as a power cut would. Exits 1 when the event
// cannot be watched.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vm_console.h"

namespace {

const char kInstallFlag[] = "/proc/sys/kernel/qira_install_flag";

[[noreturn]] void Cut(const char *szText, bool fWriteBack)
{
    // Everything else stands still first, then the kernel writes back what
    // it holds: the disks keep the moment of the stop.
    if (fWriteBack)
        kill(-1, SIGSTOP);
    vmconsole::Say(vmconsole::kCut, szText);
    if (fWriteBack)
        sync();
    int fd = open("/proc/sysrq-trigger", O_WRONLY);
    if (fd >= 0 && write(fd, "b", 1) == 1)
        pause();
    perror("power_cut_driver: sysrq");
    exit(1);
}

char FlagRead()
{
    char c = 0;
    int fd = open(kInstallFlag, O_RDONLY);
    if (fd >= 0) {
        if (read(fd, &c, 1) != 1)
            c = 0;
        close(fd);
    }
    return c;
}

int OnFlagLowered(const char *szText)
{
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, kInstallFlag, IN_CLOSE_WRITE) < 0) {
        perror("power_cut_driver: inotify");
        return 1;
    }
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        // Looked at once the watch is set, then after each write.
        if (FlagRead() == '0')
            Cut(szText, false);
        ssize_t cb = read(fd, buf, sizeof buf);
        if (cb < 0 && errno != EINTR) {
            perror("power_cut_driver: read");
            return 1;
        }
    }
}

int OnSize(const char *szPath, long long cbWanted, const char *szText)
{
    for (;;) {
        struct stat st;
        if (stat(szPath, &st) == 0 && st.st_size >= cbWanted) {
            char szLine[512];
            snprintf(szLine, sizeof szLine, "%s (%lld bytes written)", szText, static_cast<long long>(st.st_size));
            Cut(szLine, true);
        }
        usleep(200);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "flag") == 0)
        return OnFlagLowered(argv[2]);
    if (argc == 5 && strcmp(argv[1], "size") == 0)
        return OnSize(argv[2], strtoll(argv[3], nullptr, 10), argv[4]);
    fprintf(stderr, "usage: power_cut_driver flag TEXT | size PATH BYTES TEXT\n");
    return 2;
}
