// What the operations of the flash-partition family share (private to this
// folder).
#ifndef UPDT_FLASHPART_PRIVATE_H
#define UPDT_FLASHPART_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <syslog.h>

#include "qlibc_scoped.h"
#include "updt_flashpart.h"
#include "updt_log.h"

// Commands of the family.
inline constexpr size_t kFlashCmdSize = 4096;

// A log line of an operation of the family, headed "updater.c:<line>(<name>) ";
// FLASH_LOG_LINE names the line of its caller's call, where a helper writes
// the line for it.
#define FLASH_LOG_LINE(prio, line, name, fmt, ...)                                                                     \
    syslog((prio), "%s:%d(%s) " fmt, UPDT_SRC, (line), (name)__VA_OPT__(, ) __VA_ARGS__)
#define FLASH_LOG(prio, name, fmt, ...) FLASH_LOG_LINE((prio), __LINE__, (name), fmt __VA_OPT__(, ) __VA_ARGS__)

// A FIS entry's name: up to its NUL, at most its 16 bytes.
std::string FlashEntryName(const FIS_ENTRY &entry);
// Names compared ignoring case; a null name equals nothing.
bool FlashNameEqual(const char *szName, std::string_view other);

// How a partition's figures are taken.
enum class FlashFigures {
    kWrite,      // from the image file of `cbImage` bytes
    kUnchanged,  // from the entry's data length
};
// Sets start, datalen, size, balance, nadjust and fneedupdate of `info` from
// the FIS entry; gives the image's block count (gEraseBlockSize not 0). -1,
// with a line of the operation `szOp` and `info` untouched, when the block
// count or the balance does not fit an int.
int FlashSetFigures(PATCHINFO &info, const FIS_ENTRY &entry, FlashFigures how, uint64_t cbImage, const char *szOp);
// The figures' log line, in the RedBoot or the mSys variant's words.
void FlashLogFigures(const PATCHINFO &info, int nblock, bool fMSys);

// The unchanged-image test of the boot loader's image: true when the image,
// filled up to the device's length, has the CRC of /dev/mtd0.
bool FlashImageUnchanged(const char *szImage, uint64_t cbImage);

// UPDTMSysFormat with the 8 partition sizes in bytes, each rounded up to
// erase units of gEraseBlockSize; 0 or -1.
int FlashFormatSizes(const uint32_t *rgSizes);

// For the copy and the comparison: a file opened with `flags`, and a buffer,
// each with its failure message naming the operation and the caller's line.
qlibc::UniqueFd FlashOpen(const char *szPath, int flags, const char *szOp, int line);
qlibc::UniqueMalloc<unsigned char> FlashBuffer(size_t cb, const char *szOp, int line);
// Adds bytes copied or compared to gDoneBytes and writes the progress
// P:60 to P:100 (none while gTotalBytes is 0).
void FlashAddDone(uint64_t cb);
// The message of a copy or comparison that ended after the wrong number of
// bytes.
void FlashLogShort(const char *szPath, long long llDone, long long llLength, const char *szOp, int line);

#endif
