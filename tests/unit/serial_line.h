// A pseudo-terminal in place of the appliance's second serial line, for
// tests that run in the private tree of sandbox::Enter(): a devpts instance
// of the tree's own at /dev/pts, its first slave bind-mounted at /dev/ttyS1.
// The test reads what was written to the line at the master and keeps a
// slave descriptor of its own, so the line's settings stay readable.
//
//   ASSERT_TRUE(sandbox::Enter(&err)) << err;
//   SerialLine line;
//   ASSERT_TRUE(line.Start(&err)) << err;
//   ... HWCommandSend(0x5700, 0, nullptr) ...
//   EXPECT_EQ(line.Take(1), "s");
#ifndef TESTS_SERIAL_LINE_H
#define TESTS_SERIAL_LINE_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class SerialLine {
public:
    static constexpr char kPath[] = "/dev/ttyS1";

    SerialLine() = default;
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;
    ~SerialLine()
    {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }

    bool Start(std::string *err = nullptr)
    {
        if (mkdir("/dev/pts", 0755) != 0 && errno != EEXIST)
            return Fail(err, "mkdir /dev/pts");
        if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
            return Fail(err, "mount devpts");
        master_ = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0)
            return Fail(err, "open /dev/pts/ptmx");
        int unlock = 0, index = -1;
        if (ioctl(master_, TIOCSPTLCK, &unlock) != 0 || ioctl(master_, TIOCGPTN, &index) != 0)
            return Fail(err, "unlock the pseudo-terminal");
        slavePath_ = "/dev/pts/" + std::to_string(index);
        slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            return Fail(err, "open " + slavePath_);
        int target = open(kPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (target < 0)
            return Fail(err, std::string("create ") + kPath);
        close(target);
        if (mount(slavePath_.c_str(), kPath, nullptr, MS_BIND, nullptr) != 0)
            return Fail(err, std::string("bind ") + kPath);
        return true;
    }

    // The pseudo-terminal's slave, held open by the test.
    int slave() const { return slave_; }

    // Removes the line: no /dev/ttyS1 at all.
    bool Remove() { return umount(kPath) == 0 && unlink(kPath) == 0; }

    // What reached the line: waits up to two seconds for `expect` bytes, then
    // a little longer for any that follow.
    std::string Take(size_t expect)
    {
        std::string got;
        Read(&got, expect, 2000);
        Read(&got, std::string::npos, 100);
        return got;
    }

private:
    void Read(std::string *got, size_t expect, int timeout_ms)
    {
        while (got->size() < expect) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                return;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return;
            got->append(buf, static_cast<size_t>(n));
        }
    }

    static bool Fail(std::string *err, const std::string &what)
    {
        if (err)
            *err = what + ": " + strerror(errno);
        return false;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

#endif
