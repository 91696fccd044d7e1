// Scoped owners shared by the library and the updater (not part of the
// library's interface): each releases what it holds when it goes out of
// scope, so that every path out of a function gives back the same things.
#ifndef QLIBC_SCOPED_H
#define QLIBC_SCOPED_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mntent.h>
#include <sys/types.h>
#include <unistd.h>

namespace qlibc {

struct FileCloser {
    void operator()(FILE *pFile) const { fclose(pFile); }
};
// A stdio stream, closed at the end of the scope.
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct MountTableCloser {
    void operator()(FILE *pFile) const { endmntent(pFile); }
};
// A mount table opened with setmntent(), closed at the end of the scope.
using UniqueMountTable = std::unique_ptr<FILE, MountTableCloser>;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
// Memory from malloc/calloc/strdup, freed at the end of the scope.
template <typename T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

// The buffer that getline() grows, freed at the end of the scope.
struct LineBuf {
    char *p = nullptr;
    size_t cap = 0;
    LineBuf() = default;
    LineBuf(const LineBuf &) = delete;
    LineBuf &operator=(const LineBuf &) = delete;
    ~LineBuf() { free(p); }
};

// A file descriptor, closed at the end of the scope unless released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and returns close()'s result (0 when nothing was open).
    int Close()
    {
        int fd = Release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_ = -1;
};

// A stream over the descriptor that `fd` holds (fdopen); the stream then owns
// the descriptor. On failure `fd` keeps it, to close it at the end of its
// scope.
inline UniqueFile FdOpen(UniqueFd &fd, const char *szMode)
{
    UniqueFile fp(fdopen(fd.Get(), szMode));
    if (fp)
        fd.Release();
    return fp;
}

// A new, empty file at `szPath`, open for writing. Whatever lies at the name
// goes first, and the file is created O_EXCL|O_NOFOLLOW, so a link planted at
// a name in world-writable /tmp is never written through. Invalid (errno
// set) when the name cannot be cleared or the file cannot be made.
inline UniqueFd CreateAnew(const char *szPath, mode_t mode)
{
    if (unlink(szPath) != 0 && errno != ENOENT)
        return UniqueFd();
    return UniqueFd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace qlibc

#endif
