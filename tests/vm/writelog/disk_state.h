// The appliance disk as a cut would leave it: one working image per
// partition (a file, so that the file-system tools read it as it stands),
// the log's writes applied to them in any order, each undone again from the
// bytes it overwrote.
#ifndef TESTS_VM_DISK_STATE_H
#define TESTS_VM_DISK_STATE_H

#include "write_log.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace writelog {

// What one write overwrote on one partition.
struct PreImage {
    size_t iPart = 0;
    uint64_t ullOffset = 0;
    std::vector<uint8_t> bytes;
};

class DiskState {
public:
    DiskState() = default;
    DiskState(const DiskState &) = delete;
    DiskState &operator=(const DiskState &) = delete;
    ~DiskState();

    // The partitions of the image at basePath, each copied to
    // workDir/NAME.img; false with error filled when that fails.
    bool Open(const std::string &basePath, const std::vector<Partition> &parts, const std::string &workDir,
              std::string &error);

    const std::vector<Partition> &Parts() const { return parts_; }
    const std::string &PartPath(size_t iPart) const { return paths_[iPart]; }

    // Writes a logged write's data onto the partitions it covers (what lies
    // outside every partition is left alone); the bytes it overwrote go to
    // pUndo when it is given. The result has bit i set for each partition i
    // that it touched.
    unsigned Apply(const LogEntry &entry, const uint8_t *pData, uint32_t cbSector, std::vector<PreImage> *pUndo);
    // Puts back what the writes of undo overwrote, last first, and empties it.
    void Undo(std::vector<PreImage> &undo);

    // The whole disk as it stands now, at path: the base image with the
    // partitions' working images over it.
    bool WriteWhole(const std::string &path, std::string &error) const;

    // Copies partition iPart's working image to path.
    bool CopyPart(size_t iPart, const std::string &path, std::string &error) const;

private:
    std::string basePath_;
    std::vector<Partition> parts_;
    std::vector<std::string> paths_;
    std::vector<int> fds_;
};

// Which subsets of a stretch of cWrites writes between two flushes to apply
// on the state at its start (the disk wrote those, lost the rest): never a
// prefix of the stretch (a prefix state already) nor a subset twice; every
// such subset, in a random order, when there are few (up to ten writes),
// else k drawn at random; at most k, none for fewer than two writes.
std::vector<std::vector<bool>> PickReorderings(size_t cWrites, unsigned k, std::mt19937_64 &rng);

// Copies cb bytes from fdIn at offIn to fdOut at offOut.
bool CopyRange(int fdIn, uint64_t offIn, int fdOut, uint64_t offOut, uint64_t cb);
// The same, leaving out the source's holes (the destination reads zeros
// there: a file made anew at its size).
bool CopySparse(int fdIn, uint64_t offIn, int fdOut, uint64_t offOut, uint64_t cb);

}  // namespace writelog

#endif
