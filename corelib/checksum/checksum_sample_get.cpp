// The size and the four-byte sample sum of one entry's file.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc_checksum.h"
#include "qlibc_err.h"
#include "qlibc_scoped.h"

namespace {

// The sums that stand for files without sampled contents.
constexpr int kBlockDeviceSum = 2552;
constexpr int kCharDeviceSum = 1814;
constexpr int kFifoSum = 1824;
constexpr int kEmptyFileSum = 2767;

int Found(int nSize, int nSum, int *pnSize, int *pnSum)
{
    if (pnSize != nullptr)
        *pnSize = nSize;
    if (pnSum != nullptr)
        *pnSum = nSum;
    return 0;
}

}  // namespace

int ChecksumSampleGet(const char *szPath, int nOffset, int *pnSize, int *pnSum)
{
    struct stat st;
    if (szPath == nullptr || lstat(szPath, &st) != 0)
        return QLIBC_ERR_STAT_FAILED;
    if (S_ISBLK(st.st_mode))
        return Found(0, kBlockDeviceSum, pnSize, pnSum);
    if (S_ISCHR(st.st_mode))
        return Found(0, kCharDeviceSum, pnSize, pnSum);
    if (S_ISFIFO(st.st_mode))
        return Found(0, kFifoSum, pnSize, pnSum);
    if (st.st_size == 0)
        return Found(0, kEmptyFileSum, pnSize, pnSum);
    // Sizes and positions are 32-bit numbers in the checksum file: a larger
    // file cannot be described by it.
    if (st.st_size > INT32_MAX)
        return QLIBC_ERR_CHECKSUM_MISMATCH;

    const int64_t size = st.st_size;
    int64_t position = nOffset < 0 ? random() % size : int64_t(nOffset) - size;
    if (position < 0)
        return QLIBC_ERR_CHECKSUM_OFFSET;
    if (S_ISLNK(st.st_mode))
        return Found(int(size), int(position), pnSize, pnSum);

    qlibc::UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return QLIBC_ERR_OPEN_FAILED;
    // Four bytes from the position, moved back when they would run past the
    // end; a file shorter than four bytes is read whole.
    if (position + 3 >= size)
        position = position > 3 ? position - 4 : (size >= 4 ? size - 4 : 0);
    if (lseek(fd.Get(), position, SEEK_SET) < 0)
        return QLIBC_ERR_SEEK_FAILED;
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t cbWant = size < 4 ? size_t(size) : 4;
    size_t cbGot = 0;
    while (cbGot < cbWant) {
        ssize_t n = read(fd.Get(), bytes + cbGot, cbWant - cbGot);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        cbGot += size_t(n);
    }
    fd.Close();
    if (cbGot < cbWant)
        return QLIBC_ERR_READ_FAILED;
    return Found(int(size), bytes[0] + bytes[1] + bytes[2] + bytes[3], pnSize, pnSum);
}
