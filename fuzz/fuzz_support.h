// What the fuzz targets share: the property check, the private tree they run
// in, and small file helpers.
//
// Every target defines `int FuzzOne(const uint8_t *data, size_t size)`, which
// runs one input and checks properties of the result; a broken property ends
// the process through abort(), so that libFuzzer keeps the input and the
// corpus replay fails.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "sandbox.h"

int FuzzOne(const uint8_t *data, size_t size);

#define FUZZ_CHECK(cond, ...)                                                                                          \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d property broken: %s\n  ", __FILE__, __LINE__, #cond);                               \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fputc('\n', stderr);                                                                                       \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

namespace fuzz {

// Top-level names under /tmp that the private tree binds in from outside (the
// project's tree or the working directory, when they lie in the host's /tmp):
// they are not something a target left there.
inline std::vector<std::string> &BoundIntoTmp()
{
    static std::vector<std::string> names;
    return names;
}

[[noreturn]] inline void Die(const std::string &what)
{
    fprintf(stderr, "fuzz set-up: %s: %s\n", what.c_str(), strerror(errno));
    abort();
}

// Moves the process into a private tree (sandbox.h): the targets write the
// appliance's absolute paths, /tmp among them, and never the host's. The
// working directory and the project's tree stay reachable at their own
// paths inside, so that libFuzzer can go on reading its corpus and writing
// new inputs and crash files.
inline void EnterPrivateTree()
{
    std::string here = __FILE__;
    std::vector<std::string> keep = {here.substr(0, here.rfind("/fuzz/"))};
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        Die("getcwd");
    if (std::string(cwd).rfind(keep[0] + "/", 0) != 0 && cwd != keep[0])
        keep.push_back(cwd);

    std::string err;
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        Die("private namespace");
    // Held in the new namespace before /tmp is covered: they may lie there.
    std::vector<int> fds;
    for (const std::string &dir : keep) {
        fds.push_back(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fds.back() < 0)
            Die("open " + dir);
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=755") != 0)
        Die("tmpfs /tmp");
    const std::string root = "/tmp/root";
    if (!sandbox::MkdirP(root) || !sandbox::Build(root, "/tmp/scratch", &err))
        Die("private tree: " + err);
    for (size_t i = 0; i < keep.size(); i++) {
        if (keep[i].rfind("/tmp/", 0) == 0)
            BoundIntoTmp().push_back(keep[i].substr(5, keep[i].find('/', 5) - 5));
        const std::string inside = root + keep[i];
        const std::string from = "/proc/self/fd/" + std::to_string(fds[i]);
        if (!sandbox::MkdirP(inside) || mount(from.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            Die("bind " + keep[i]);
        close(fds[i]);
    }
    if (chroot(root.c_str()) != 0 || chdir(cwd) != 0)
        Die("chroot");
}

// The first call enters the private tree and makes the directory `szWork`
// (with its parents) there; later calls do nothing.
inline void EnterPrivateTreeOnce(const char *szWork)
{
    static bool entered = false;
    if (entered)
        return;
    EnterPrivateTree();
    if (!sandbox::MkdirP(szWork))
        Die(std::string("mkdir ") + szWork);
    entered = true;
}

// What lies in /tmp, less what the private tree bound in from outside.
inline std::vector<std::string> LeftInTmp()
{
    std::vector<std::string> names = files::List("/tmp");
    const std::vector<std::string> &bound = BoundIntoTmp();
    std::erase_if(names, [&](const std::string &n) { return std::find(bound.begin(), bound.end(), n) != bound.end(); });
    return names;
}

// The bytes of a file; `pfOk` tells whether it could be read.
inline std::string ReadFile(const std::string &path, bool *pfOk = nullptr)
{
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            data.append(buf, size_t(n));
        ok = n == 0;
        close(fd);
    }
    if (pfOk != nullptr)
        *pfOk = ok;
    return data;
}

inline void WriteFile(const std::string &path, const void *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Die("create " + path);
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0)
            Die("write " + path);
        p += n;
        size -= size_t(n);
    }
    close(fd);
}

inline void WriteFile(const std::string &path, const std::string &data)
{
    WriteFile(path, data.data(), data.size());
}

}  // namespace fuzz

#endif
