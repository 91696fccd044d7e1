/*
 * Reads a dm-log-writes log and the disk's MBR. Open maps the file read-only for the object's
 * lifetime and hands the bytes to Parse; Parse can also take memory that the caller keeps. Parse
 * checks the super block, then walks the entries header by header and keeps every entry up to the
 * first bad header or the end of the data. Data() points into whatever buffer was given to Parse.
 */
#include "write_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace writelog {

namespace {

uint64_t Le64(const uint8_t *p)
{
    uint64_t u = 0;
    // The bytes are taken from the highest address down, so p[0] ends up least significant
    // (little-endian).
    for (int i = 7; i >= 0; i--)
        u = (u << 8) | p[i];
    return u;
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

WriteLog::~WriteLog()
{
    if (pMap_ != nullptr)
        munmap(pMap_, cbMap_);
}

bool WriteLog::Open(const std::string &path, std::string &error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // An empty file is refused here, since mmap of zero bytes fails.
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        error = path + " is empty";
        return false;
    }
    cbMap_ = static_cast<size_t>(st.st_size);
    // The mapping keeps the file reachable, so the descriptor can be closed right after.
    void *p = mmap(nullptr, cbMap_, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        error = "cannot map " + path + ": " + strerror(errno);
        return false;
    }
    pMap_ = p;
    madvise(pMap_, cbMap_, MADV_SEQUENTIAL);
    return Parse(static_cast<const uint8_t *>(pMap_), cbMap_, error);
}

bool WriteLog::Parse(const uint8_t *pData, size_t cbData, std::string &error)
{
    pData_ = pData;
    entries_.clear();
    // 28 bytes: the super block's three u64 fields and its u32 sector size.
    if (cbData < 28 || Le64(pData) != kLogMagic || Le64(pData + 8) != 1) {
        error = "no write log (magic or version)";
        return false;
    }
    cSuperEntries_ = Le64(pData + 16);
    cbSector_ = Le32(pData + 24);
    // x & (x - 1) is zero only for a power of two: 4096 passes, 520 fails. The size must also fit
    // in the data, because the entries start one sector in.
    if (cbSector_ < 512 || (cbSector_ & (cbSector_ - 1)) != 0 || cbSector_ > cbData) {
        error = "write log with a sector size of " + std::to_string(cbSector_);
        return false;
    }
    uint64_t off = cbSector_;
    // A trailing part-sector cannot hold a header and ends the walk. Any break below still returns
    // true, keeping the entries read so far; the super block's count does not bound the walk.
    while (off + cbSector_ <= cbData) {
        const uint8_t *p = pData + off;
        LogEntry entry;
        entry.uSector = Le64(p);
        entry.cSectors = Le64(p + 8);
        entry.uFlags = Le64(p + 16);
        const uint64_t cbDataLen = Le64(p + 24);
        // What no header holds: flags beyond the four, a data length, an
        // entry that is neither a flush nor covers a sector.
        if ((entry.uFlags & ~(kFlagFlush | kFlagFua | kFlagDiscard | kFlagMark)) != 0 || cbDataLen != 0)
            break;
        if (entry.cSectors == 0 && !entry.IsFlush())
            break;
        if (entry.IsFlush() && entry.cSectors != 0)
            break;
        entry.ullDataOffset = off + cbSector_;
        // An 8-sector write at 512 bytes has 4096 bytes of data, so its next header sits at off +
        // 512 + 4096. A discard has no data, so its next header follows right after its own.
        const uint64_t cbEntryData = entry.IsDiscard() ? 0 : entry.cSectors * cbSector_;
        // Bounding cSectors by cbData / cbSector_ first keeps the product from overflowing before
        // the sum is compared.
        if (entry.cSectors > cbData / cbSector_ || entry.ullDataOffset + cbEntryData > cbData)
            break;
        entries_.push_back(entry);
        off = entry.ullDataOffset + cbEntryData;
    }
    return true;
}

bool ReadMbr(const uint8_t *pSector0, const std::vector<std::string> &names, std::vector<Partition> &parts,
             std::string &error)
{
    parts.clear();
    if (pSector0[510] != 0x55 || pSector0[511] != 0xAA) {
        error = "no MBR on the disk";
        return false;
    }
    // Only the first four names are used; with fewer names, fewer partitions are read.
    for (size_t i = 0; i < names.size() && i < 4; i++) {
        // The partition table starts at byte 446 with 16-byte entries: the start LBA at +8 and the
        // sector count at +12.
        const uint8_t *p = pSector0 + 446 + 16 * i;
        Partition part;
        part.name = names[i];
        part.uStart = Le32(p + 8);
        part.cSectors = Le32(p + 12);
        if (part.uStart == 0 || part.cSectors == 0) {
            error = "the MBR has no partition " + std::to_string(i + 1) + " (" + names[i] + ")";
            return false;
        }
        parts.push_back(part);
    }
    return true;
}

std::string MarkText(const uint8_t *pData, size_t cb)
{
    static const char kHead[] = "=== mark ";
    const size_t cbHead = sizeof kHead - 1;
    if (cb < cbHead || memcmp(pData, kHead, cbHead) != 0)
        return "";
    size_t n = cbHead;
    // The text runs to a newline, a NUL or the end of the buffer: "=== mark R:0\n" gives "R:0".
    while (n < cb && pData[n] != '\n' && pData[n] != '\0')
        n++;
    return std::string(reinterpret_cast<const char *>(pData) + cbHead, n - cbHead);
}

}  // namespace writelog
