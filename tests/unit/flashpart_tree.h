// What the tests of the flash-partition family share: the private tree
// (flash_tree.h) with the patch directory /var/patch as the working
// directory and the family's values cleared, the working table and FIS
// entries built from short lists, and the figures of an entry.
#ifndef TESTS_UNIT_FLASHPART_TREE_H
#define TESTS_UNIT_FLASHPART_TREE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "flash_tree.h"
#include "updt_bootimg.h"
#include "updt_flashpart.h"
#include "updt_run.h"

inline const char kFlashPatchDir[] = "/var/patch";

struct FlashEntry {
    const char *part;
    const char *file;
};

// The working table with these entries (everything else 0).
inline void SetPatchTable(const std::vector<FlashEntry> &entries)
{
    for (PATCHINFO &info : grgPatchInfo)
        info = PATCHINFO{};
    for (size_t i = 0; i < entries.size(); i++) {
        grgPatchInfo[i].part = entries[i].part;
        grgPatchInfo[i].file = entries[i].file;
    }
    gnPatchInfo = int(entries.size());
}

// A FIS entry; a name of 16 characters fills its field without a NUL.
inline FIS_ENTRY Fis(const char *name, uint32_t base, uint32_t size, uint32_t datalen = 0)
{
    FIS_ENTRY e{};
    memcpy(e.szName, name, std::min(strlen(name), sizeof(e.szName)));
    e.uFlashBase = base;
    e.uSize = size;
    e.uDataLen = datalen;
    return e;
}

// What the figures leave in an entry.
struct Figures {
    uint32_t start, size, datalen;
    int balance, nadjust, fneedupdate;
    bool operator==(const Figures &) const = default;
};

inline void PrintTo(const Figures &f, std::ostream *os)
{
    *os << std::hex << "{start 0x" << f.start << " size 0x" << f.size << " datalen 0x" << f.datalen << std::dec
        << " balance " << f.balance << " nadjust " << f.nadjust << " fneedupdate " << f.fneedupdate << "}";
}

inline Figures FiguresOf(const PATCHINFO &info)
{
    return {info.start, info.size, info.datalen, info.balance, info.nadjust, info.fneedupdate};
}

class FlashPartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(tree_.Enter());
        files::MkdirP(kFlashPatchDir);
        ASSERT_EQ(chdir(kFlashPatchDir), 0);
        snprintf(gszPatchDir, sizeof(gszPatchDir), "%s", kFlashPatchDir);
        for (UPDT_PART_DEVICE &pair : gPartDevices)
            pair = UPDT_PART_DEVICE{};
        gEraseBlockSize = 0;
        gDoneBytes = gTotalBytes = 0;
        gfGroupUpdate = 0;
    }

    FlashTree tree_;
};

#endif
