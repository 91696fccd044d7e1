// Whole-file reads and writes for test helpers that prepare trees (the
// recorder, the test bed). Failures of a write throw std::runtime_error.
#ifndef TESTS_FILES_H
#define TESTS_FILES_H

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

namespace files {

[[noreturn]] inline void Fail(const std::string &what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + strerror(errno) : ""));
}

// The bytes of a file (through links); false when it cannot be opened.
inline bool Read(const std::string &path, std::string *data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *data = ss.str();
    return true;
}

// The same, "" when it cannot be opened.
inline std::string Read(const std::string &path)
{
    std::string data;
    Read(path, &data);
    return data;
}

inline void MkdirP(const std::string &path)
{
    errno = 0;
    if (!sandbox::MkdirP(path))
        Fail("mkdir " + path);
}

inline std::string Dirname(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new regular file at `path` with these bytes and exactly this mode; its
// directory is made. Whatever was there goes first: a link or a FIFO is
// replaced, never written through.
inline void Replace(const std::string &path, std::string_view data, mode_t mode = 0644)
{
    MkdirP(Dirname(path));
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        Fail("replace " + path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        Fail("create " + path);
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            close(fd);
            Fail("write " + path);
        }
        done += size_t(n);
    }
    if (fchmod(fd, mode) != 0 || close(fd) != 0)
        Fail("close " + path);
}

// These bytes as the whole content of the file at `path`, made (0644 but for
// the umask) when missing, emptied first when not: written through a link,
// into a FIFO or a kernel file as they are. Its directory must exist.
inline void Write(const std::string &path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    errno = 0;
    if (!out || !out.write(data.data(), std::streamsize(data.size())) || !out.flush())
        Fail("write " + path);
}

// The names in a directory, sorted, "." and ".." left out; none when it
// cannot be read.
inline std::vector<std::string> List(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The regular files directly in a directory, links not followed: name ->
// bytes.
inline std::map<std::string, std::string> RegularFiles(const std::string &dir)
{
    std::map<std::string, std::string> found;
    for (const std::string &name : List(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found[name] = Read(path);
    }
    return found;
}

}  // namespace files

#endif
