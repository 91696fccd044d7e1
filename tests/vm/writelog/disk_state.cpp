#include "disk_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace writelog {

namespace {

// Every byte of [off, off + cb) through `io` (pread or pwrite), short
// transfers and interruptions retried; false on an error or at the end.
template <typename Io, typename Byte>
bool AllAt(Io io, int fd, Byte *p, size_t cb, uint64_t off)
{
    while (cb > 0) {
        ssize_t n = io(fd, p, cb, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        cb -= static_cast<size_t>(n);
        off += static_cast<uint64_t>(n);
    }
    return true;
}

bool PreadAll(int fd, uint8_t *p, size_t cb, uint64_t off)
{
    return AllAt(pread, fd, p, cb, off);
}

bool PwriteAll(int fd, const uint8_t *p, size_t cb, uint64_t off)
{
    return AllAt(pwrite, fd, p, cb, off);
}

}  // namespace

std::vector<std::vector<bool>> PickReorderings(size_t cWrites, unsigned k, std::mt19937_64 &rng)
{
    std::vector<std::vector<bool>> picked;
    if (cWrites < 2 || k == 0)
        return picked;
    auto isPrefix = [](const std::vector<bool> &mask) {
        auto firstOut = std::find(mask.begin(), mask.end(), false);
        return std::find(firstOut, mask.end(), true) == mask.end();
    };
    if (cWrites <= 10) {
        for (uint32_t bits = 0; bits < (1u << cWrites); bits++) {
            std::vector<bool> mask(cWrites);
            for (size_t i = 0; i < cWrites; i++)
                mask[i] = ((bits >> i) & 1) != 0;
            if (!isPrefix(mask))
                picked.push_back(mask);
        }
        std::shuffle(picked.begin(), picked.end(), rng);
        if (picked.size() > k)
            picked.resize(k);
        std::sort(picked.begin(), picked.end());
        return picked;
    }
    std::set<std::vector<bool>> seen;
    std::bernoulli_distribution half(0.5);
    for (unsigned nTry = 0; picked.size() < k && nTry < 50 * k; nTry++) {
        std::vector<bool> mask(cWrites);
        for (size_t i = 0; i < cWrites; i++)
            mask[i] = half(rng);
        if (!isPrefix(mask) && seen.insert(mask).second)
            picked.push_back(mask);
    }
    return picked;
}

bool CopyRange(int fdIn, uint64_t offIn, int fdOut, uint64_t offOut, uint64_t cb)
{
    // In the kernel where it can; across file systems it may not.
    while (cb > 0) {
        loff_t in = static_cast<loff_t>(offIn);
        loff_t out = static_cast<loff_t>(offOut);
        ssize_t n = copy_file_range(fdIn, &in, fdOut, &out, cb, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        offIn += static_cast<uint64_t>(n);
        offOut += static_cast<uint64_t>(n);
        cb -= static_cast<uint64_t>(n);
    }
    std::vector<uint8_t> buf(std::min<uint64_t>(cb, 1 << 20));
    while (cb > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(cb, buf.size()));
        if (!PreadAll(fdIn, buf.data(), n, offIn) || !PwriteAll(fdOut, buf.data(), n, offOut))
            return false;
        offIn += n;
        offOut += n;
        cb -= n;
    }
    return true;
}

bool CopySparse(int fdIn, uint64_t offIn, int fdOut, uint64_t offOut, uint64_t cb)
{
    // The holes of the source are left out: the destination reads zeros
    // there already.
    uint64_t off = offIn;
    const uint64_t end = offIn + cb;
    while (off < end) {
        off_t data = lseek(fdIn, static_cast<off_t>(off), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return true;
        if (data < 0)
            return CopyRange(fdIn, off, fdOut, offOut + (off - offIn), end - off);
        if (static_cast<uint64_t>(data) >= end)
            return true;
        off_t hole = lseek(fdIn, data, SEEK_HOLE);
        uint64_t to = hole < 0 ? end : std::min<uint64_t>(end, static_cast<uint64_t>(hole));
        if (!CopyRange(fdIn, static_cast<uint64_t>(data), fdOut, offOut + (static_cast<uint64_t>(data) - offIn),
                       to - static_cast<uint64_t>(data)))
            return false;
        off = to;
    }
    return true;
}

DiskState::~DiskState()
{
    for (int fd : fds_)
        close(fd);
}

bool DiskState::Open(const std::string &basePath, const std::vector<Partition> &parts, const std::string &workDir,
                     std::string &error)
{
    basePath_ = basePath;
    parts_ = parts;
    int fdBase = open(basePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fdBase < 0) {
        error = "cannot open " + basePath + ": " + strerror(errno);
        return false;
    }
    bool fOk = true;
    for (const Partition &part : parts) {
        std::string path = workDir + "/" + part.name + ".img";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(part.cSectors * 512)) != 0 ||
            !CopySparse(fdBase, part.uStart * 512, fd, 0, part.cSectors * 512)) {
            error = "cannot make " + path + ": " + strerror(errno);
            if (fd >= 0)
                close(fd);
            fOk = false;
            break;
        }
        paths_.push_back(path);
        fds_.push_back(fd);
    }
    close(fdBase);
    return fOk;
}

unsigned DiskState::Apply(const LogEntry &entry, const uint8_t *pData, uint32_t cbSector, std::vector<PreImage> *pUndo)
{
    if (!entry.IsWrite())
        return 0;
    // In 512-byte sectors of the disk, as the partition table counts them.
    const uint64_t uFirst = entry.uSector * (cbSector / 512);
    const uint64_t uEnd = uFirst + entry.cSectors * (cbSector / 512);
    unsigned touched = 0;
    for (size_t i = 0; i < parts_.size(); i++) {
        const Partition &part = parts_[i];
        const uint64_t uFrom = std::max(uFirst, part.uStart);
        const uint64_t uTo = std::min(uEnd, part.uStart + part.cSectors);
        if (uFrom >= uTo)
            continue;
        const uint8_t *p = pData + (uFrom - uFirst) * 512;
        const size_t cb = static_cast<size_t>((uTo - uFrom) * 512);
        const uint64_t off = (uFrom - part.uStart) * 512;
        if (pUndo != nullptr) {
            PreImage pre;
            pre.iPart = i;
            pre.ullOffset = off;
            pre.bytes.resize(cb);
            PreadAll(fds_[i], pre.bytes.data(), cb, off);
            pUndo->push_back(std::move(pre));
        }
        PwriteAll(fds_[i], p, cb, off);
        touched |= 1u << i;
    }
    return touched;
}

void DiskState::Undo(std::vector<PreImage> &undo)
{
    for (auto it = undo.rbegin(); it != undo.rend(); ++it)
        PwriteAll(fds_[it->iPart], it->bytes.data(), it->bytes.size(), it->ullOffset);
    undo.clear();
}

bool DiskState::WriteWhole(const std::string &path, std::string &error) const
{
    int fdBase = open(basePath_.c_str(), O_RDONLY | O_CLOEXEC);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st;
    bool fOk = fdBase >= 0 && fd >= 0 && fstat(fdBase, &st) == 0 && ftruncate(fd, st.st_size) == 0 &&
               CopySparse(fdBase, 0, fd, 0, parts_.front().uStart * 512);
    for (size_t i = 0; fOk && i < parts_.size(); i++)
        fOk = CopySparse(fds_[i], 0, fd, parts_[i].uStart * 512, parts_[i].cSectors * 512);
    if (!fOk)
        error = "cannot write " + path + ": " + strerror(errno);
    if (fdBase >= 0)
        close(fdBase);
    if (fd >= 0)
        close(fd);
    return fOk;
}

bool DiskState::CopyPart(size_t iPart, const std::string &path, std::string &error) const
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool fOk = fd >= 0 && ftruncate(fd, static_cast<off_t>(parts_[iPart].cSectors * 512)) == 0 &&
               CopySparse(fds_[iPart], 0, fd, 0, parts_[iPart].cSectors * 512);
    if (!fOk)
        error = "cannot copy " + paths_[iPart] + " to " + path + ": " + strerror(errno);
    if (fd >= 0)
        close(fd);
    return fOk;
}

}  // namespace writelog
