// Moves the calling process into a private copy of the file tree, so that a
// test can write the appliance's absolute paths (/tmp, /var/log,
// /etc.defaults, /bin, /sbin) without touching the host:
//   - a private mount and IPC namespace;
//   - a tmpfs over /tmp of this namespace holds the new root;
//   - /usr and /etc are overlays over the host's, their changes in the tmpfs;
//   - the host's helpers of mount, umount and fsck ("mount.<type>" and the
//     like) are hidden: the tree's programs work the same whatever the host
//     has installed;
//   - /bin, /sbin, /lib, /lib32, /lib64 are links into /usr, as on the host;
//   - /dev is a tmpfs with null, zero, full, random and urandom;
//   - /proc is mounted; /tmp, /var/log, /etc.defaults are empty directories.
// Everything lives in the namespace and vanishes with the process. Use it in
// a process of its own: every unit test runs as one.
#ifndef TESTS_SANDBOX_H
#define TESTS_SANDBOX_H

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace sandbox {

inline bool Fail(std::string *err, const std::string &what)
{
    if (err)
        *err = what + ": " + strerror(errno);
    return false;
}

inline bool MkdirP(const std::string &path, mode_t mode = 0755)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

inline bool Overlay(const std::string &lower, const std::string &target, const std::string &scratch, std::string *err)
{
    std::string upper = scratch + "/upper", work = scratch + "/work";
    if (!MkdirP(upper) || !MkdirP(work) || !MkdirP(target))
        return Fail(err, "mkdir " + scratch);
    std::string opts = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", target.c_str(), "overlay", 0, opts.c_str()) != 0)
        return Fail(err, "overlay " + target);
    return true;
}

// Hides the helpers that mount, umount and fsck would find in the tree and
// run in place of their own work: "mount.<type>", "umount.<type>" and
// "fsck.<type>" in /sbin, /sbin/fs.d, /sbin/fs (mount's and umount's
// search), on the path and in /etc/fs and /etc (fsck's). None is the
// appliance's; with one of the host's there, a mount would run it (mtd-utils'
// mount.ubifs runs mount again). Removing them through the overlays leaves
// whiteouts; the host keeps its own.
inline bool HideFsHelpers(const std::string &root, std::string *err)
{
    for (const char *dir : {"/usr/sbin", "/usr/sbin/fs.d", "/usr/sbin/fs", "/usr/bin", "/etc/fs", "/etc"}) {
        DIR *d = opendir((root + dir).c_str());
        if (d == nullptr)
            continue;
        std::vector<std::string> helpers;
        while (dirent *e = readdir(d)) {
            std::string_view name = e->d_name;
            if (name.starts_with("mount.") || name.starts_with("umount.") || name.starts_with("fsck."))
                helpers.emplace_back(name);
        }
        closedir(d);
        for (const std::string &name : helpers) {
            std::string path = root + dir + "/" + name;
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                return Fail(err, "hide " + std::string(dir) + "/" + name);
        }
    }
    return true;
}

// Builds the tree under `root` (an existing, empty directory on a tmpfs of
// the current namespace) with overlay scratch space under `scratch`. With
// `mount_proc` false, /proc stays an empty directory (the test bed mounts a
// proc of the program's own PID namespace there for each run).
inline bool Build(const std::string &root, const std::string &scratch, std::string *err, bool mount_proc = true)
{
    if (!Overlay("/usr", root + "/usr", scratch + "/usr", err) ||
        !Overlay("/etc", root + "/etc", scratch + "/etc", err) || !HideFsHelpers(root, err))
        return false;
    for (const char *link : {"bin", "sbin", "lib", "lib32", "lib64"}) {
        std::string to = std::string("usr/") + link;
        if (symlink(to.c_str(), (root + "/" + link).c_str()) != 0)
            return Fail(err, std::string("symlink ") + link);
    }
    for (const char *dir : {"/tmp", "/var/log", "/var/run", "/etc.defaults", "/dev", "/proc", "/root"}) {
        if (!MkdirP(root + dir))
            return Fail(err, std::string("mkdir ") + dir);
    }
    if (chmod((root + "/tmp").c_str(), 01777) != 0)
        return Fail(err, "chmod /tmp");
    if (mount("tmpfs", (root + "/dev").c_str(), "tmpfs", MS_NOSUID, "mode=755") != 0)
        return Fail(err, "tmpfs /dev");
    struct Node {
        const char *name;
        unsigned minor;
    };
    for (Node n : {Node{"null", 3}, Node{"zero", 5}, Node{"full", 7}, Node{"random", 8}, Node{"urandom", 9}}) {
        std::string path = root + "/dev/" + n.name;
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, n.minor)) != 0 || chmod(path.c_str(), 0666) != 0)
            return Fail(err, "mknod " + path);
    }
    if (mount_proc && mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return Fail(err, "mount /proc");
    return true;
}

// Enters a fresh private tree and makes it the root of this process.
inline bool Enter(std::string *err = nullptr)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
        return Fail(err, "unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail(err, "make / private");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=755") != 0)
        return Fail(err, "tmpfs /tmp");
    const std::string root = "/tmp/root";
    if (!MkdirP(root) || !Build(root, "/tmp/scratch", err))
        return false;
    if (chroot(root.c_str()) != 0 || chdir("/") != 0)
        return Fail(err, "chroot");
    return true;
}

}  // namespace sandbox

#endif
