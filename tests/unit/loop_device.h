// Block devices for unit tests in the private tree of sandbox::Enter(): an
// image file of the test's own behind a loop device, with a block node for
// it wherever the test wants one ("/dev/qiraboot2").
//
// The loop device is attached with autoclear and only this process (and its
// children) hold it open, so it detaches itself once the test's mounts and
// descriptors are gone, also when the test fails or is killed: mounts live in
// the test's own namespace and die with it.
#ifndef TESTS_LOOP_DEVICE_H
#define TESTS_LOOP_DEVICE_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "qlibc_scoped.h"
#include "sandbox.h"

class LoopDevice {
public:
    LoopDevice() = default;
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    ~LoopDevice()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // Attaches `image` (an existing file) and makes the block node `node`
    // for it (an existing node is replaced).
    bool Attach(const std::string &image, const std::string &node, std::string *err)
    {
        if (!Prepare(err))
            return false;
        qlibc::UniqueFd ctl(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        qlibc::UniqueFd img(open(image.c_str(), O_RDWR | O_CLOEXEC));
        if (!ctl.Valid() || !img.Valid())
            return sandbox::Fail(err, "open /dev/loop-control or " + image);
        // Tests running beside this one take free devices too: try again
        // when another one was quicker.
        for (int attempt = 0; attempt < 200; attempt++) {
            int n = ioctl(ctl.Get(), LOOP_CTL_GET_FREE);
            if (n < 0)
                return sandbox::Fail(err, "LOOP_CTL_GET_FREE");
            dev_t rdev = Numbers(n);
            std::string tmp = "/dev/.loop" + std::to_string(n);
            unlink(tmp.c_str());
            if (mknod(tmp.c_str(), S_IFBLK | 0600, rdev) != 0)
                return sandbox::Fail(err, "mknod " + tmp);
            int fd = open(tmp.c_str(), O_RDWR | O_CLOEXEC);
            unlink(tmp.c_str());
            loop_config cfg{};
            cfg.fd = static_cast<unsigned>(img.Get());
            cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (fd >= 0 && ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
                fd_ = fd;
                unlink(node.c_str());
                if (mknod(node.c_str(), S_IFBLK | 0660, rdev) != 0)
                    return sandbox::Fail(err, "mknod " + node);
                return true;
            }
            int e = errno;
            if (fd >= 0)
                close(fd);
            if (fd >= 0 && e != EBUSY)
                return sandbox::Fail(err, "LOOP_CONFIGURE " + image);
            usleep(1000 + static_cast<unsigned>(rand() % 4000));
        }
        errno = EBUSY;
        return sandbox::Fail(err, "no free loop device for " + image);
    }

private:
    // The loop control node and sysfs (for the devices' numbers), once.
    static bool Prepare(std::string *err)
    {
        static bool done = false;
        if (done)
            return true;
        if (!sandbox::MkdirP("/sys") || mount("sysfs", "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr))
            return sandbox::Fail(err, "mount /sys");
        unlink("/dev/loop-control");
        if (mknod("/dev/loop-control", S_IFCHR | 0600, makedev(10, 237)) != 0)
            return sandbox::Fail(err, "mknod /dev/loop-control");
        done = true;
        return true;
    }

    static dev_t Numbers(int n)
    {
        unsigned maj = 7, min = static_cast<unsigned>(n);
        std::string path = "/sys/block/loop" + std::to_string(n) + "/dev";
        if (FILE *f = fopen(path.c_str(), "re")) {
            if (fscanf(f, "%u:%u", &maj, &min) != 2) {
                maj = 7;
                min = static_cast<unsigned>(n);
            }
            fclose(f);
        }
        return makedev(maj, min);
    }

    int fd_ = -1;
};

#endif
