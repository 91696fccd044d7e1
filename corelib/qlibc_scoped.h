// Scoped owners shared by the library and the updater (not part of the
// library's interface): each releases what it holds when it goes out of
// scope, so that every path out of a function gives back the same things.
#ifndef QLIBC_SCOPED_H
#define QLIBC_SCOPED_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mntent.h>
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

}  // namespace qlibc

#endif
