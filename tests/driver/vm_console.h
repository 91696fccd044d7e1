// The console lines that the drivers write for the host of the virtual
// appliance (every line: tests/vm/guest/console.sh, which names them for the
// shell). Header-only: the drivers are single files.
#ifndef TESTS_DRIVER_VM_CONSOLE_H
#define TESTS_DRIVER_VM_CONSOLE_H

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vmconsole {

inline constexpr char kSay[] = "=== vm: ";
inline constexpr char kCut[] = "cut";
inline constexpr char kProgress[] = "progress";

// Writes the line kSay, `what`, a blank and `text` to the console at once;
// false when it cannot.
inline bool Say(const char *what, const std::string &text)
{
    const std::string line = std::string(kSay) + what + " " + text + "\n";
    int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror("open /dev/console");
        return false;
    }
    const char *p = line.data();
    size_t cb = line.size();
    while (cb > 0) {
        ssize_t n = write(fd, p, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        cb -= static_cast<size_t>(n);
    }
    close(fd);
    return cb == 0;
}

}  // namespace vmconsole

#endif
