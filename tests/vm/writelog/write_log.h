// The log of a disk's writes that qemu's blklogwrites driver keeps (the
// kernel's dm-log-writes format), and the appliance disk's partitions.
//
// Log: sector 0 a super block (u64 magic, u64 version 1, u64 number of
// entries, u32 sector size; little-endian); from sector 1 the entries, each a
// one-sector header (u64 sector, u64 number of sectors, u64 flags, u64 data
// length, 0 here) followed by its sectors of data, except for discards,
// which carry none. The super block's count is brought up to date at
// flushes only: the entries are read up to the end of the file or the first
// header that is not one.
#ifndef TESTS_VM_WRITE_LOG_H
#define TESTS_VM_WRITE_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace writelog {

constexpr uint64_t kLogMagic = 0x6a736677736872ULL;
constexpr uint64_t kFlagFlush = 1;
constexpr uint64_t kFlagFua = 2;
constexpr uint64_t kFlagDiscard = 4;
constexpr uint64_t kFlagMark = 8;

struct LogEntry {
    uint64_t uSector = 0;
    uint64_t cSectors = 0;
    uint64_t uFlags = 0;
    // Where the entry's data starts in the log (the sector after its header).
    uint64_t ullDataOffset = 0;

    bool IsFlush() const { return (uFlags & kFlagFlush) != 0; }
    bool IsDiscard() const { return (uFlags & kFlagDiscard) != 0; }
    // A write with data (a FUA write too; qemu logs those as a write and a
    // flush).
    bool IsWrite() const { return cSectors > 0 && (uFlags & (kFlagFlush | kFlagDiscard | kFlagMark)) == 0; }
};

// The log, mapped into memory for as long as it lives.
class WriteLog {
public:
    WriteLog() = default;
    WriteLog(const WriteLog &) = delete;
    WriteLog &operator=(const WriteLog &) = delete;
    ~WriteLog();

    // Reads the log at szPath; false with szError filled when it is not one.
    bool Open(const std::string &path, std::string &error);
    // The same over bytes in memory (kept by the caller while this lives).
    bool Parse(const uint8_t *pData, size_t cbData, std::string &error);

    uint32_t SectorBytes() const { return cbSector_; }
    uint64_t SuperEntries() const { return cSuperEntries_; }
    const std::vector<LogEntry> &Entries() const { return entries_; }
    const uint8_t *Data(const LogEntry &entry) const { return pData_ + entry.ullDataOffset; }

private:
    void *pMap_ = nullptr;
    size_t cbMap_ = 0;
    const uint8_t *pData_ = nullptr;
    uint32_t cbSector_ = 512;
    uint64_t cSuperEntries_ = 0;
    std::vector<LogEntry> entries_;
};

// A partition of the appliance disk, in sectors.
struct Partition {
    std::string name;
    uint64_t uStart = 0;
    uint64_t cSectors = 0;
};

// The MBR's four primary partitions in sector 0 (512 bytes), named by their
// numbers with rgszNames; false when a partition is missing or empty.
bool ReadMbr(const uint8_t *pSector0, const std::vector<std::string> &names, std::vector<Partition> &parts,
             std::string &error);

// The text of a mark ("=== mark TEXT" and a line end, zero-padded) in a
// sector's data; empty when the data is none.
std::string MarkText(const uint8_t *pData, size_t cb);

}  // namespace writelog

#endif
