// The replay's reader of a write log, its disk state and its judges, on logs
// built here and on small images made with the host's e2fsprogs, dosfstools
// and mtools.
#include "disk_state.h"
#include "fs_tools.h"
#include "state_judge.h"
#include "write_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace writelog;

namespace {

// A log as qemu writes it: the super block, then each entry's header sector
// and data.
class LogBuilder {
public:
    // The super block is one zeroed 512-byte sector with little-endian fields at offsets 0, 8, 16
    // and 24. The entry count at 16 is whatever the caller passes, so a test can make it disagree
    // with the entries that follow.
    explicit LogBuilder(uint64_t cSuperEntries = 0) : bytes_(512, 0)
    {
        Put(0, kLogMagic);
        Put(8, 1);
        Put(16, cSuperEntries);
        Put32(24, 512);
    }
    // The sector count is the data length rounded up to whole sectors. For example, 1024 bytes
    // give 2 sectors, and "x" gives 1 sector padded with 511 zero bytes, so the next header starts
    // on a sector boundary.
    LogBuilder &Write(uint64_t uSector, const std::string &data, uint64_t uFlags = 0)
    {
        Header(uSector, (data.size() + 511) / 512, uFlags);
        std::string padded = data;
        padded.resize((data.size() + 511) / 512 * 512, '\0');
        bytes_ += padded;
        return *this;
    }
    // A flush is a bare header with sector 0 and count 0, with no data after it.
    LogBuilder &Flush() { return Header(0, 0, kFlagFlush); }
    // A discard header carries its sector range but no data follows it, so the next header comes
    // directly after.
    LogBuilder &Discard(uint64_t uSector, uint64_t cSectors) { return Header(uSector, cSectors, kFlagDiscard); }
    // The bytes are appended unchecked, which lets the parser tests attach malformed tails after
    // valid entries.
    LogBuilder &Raw(const std::string &bytes)
    {
        bytes_ += bytes;
        return *this;
    }
    const std::string &Bytes() const { return bytes_; }

private:
    // Each header is a whole zeroed sector with sector, count and flags at offsets 0, 8 and 16.
    // Every byte from 24 on stays zero, which is why the parser tests can spoil a header by
    // setting byte 24.
    LogBuilder &Header(uint64_t uSector, uint64_t cSectors, uint64_t uFlags)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + 512, '\0');
        Put(at, uSector);
        Put(at + 8, cSectors);
        Put(at + 16, uFlags);
        return *this;
    }
    // Writes least significant byte first. For example, 2048 is stored as 00 08 00 00 00 00 00 00.
    void Put(size_t at, uint64_t u)
    {
        for (int i = 0; i < 8; i++)
            bytes_[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
    }
    void Put32(size_t at, uint32_t u)
    {
        for (int i = 0; i < 4; i++)
            bytes_[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
    }
    std::string bytes_;
};

// The pointer aims into the string's own buffer, so it is valid only while that string lives and
// is left unchanged.
const uint8_t *U8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

TEST(WriteLog, ReadsEveryEntryPastTheSuperBlocksCount)
{
    // The super block's count lags (it is brought up to date at flushes):
    // the entries are read to the end all the same.
    LogBuilder log(1);
    // The log holds four entries: 1024 bytes at sector 2048 (2 sectors), a flush, a discard of 8
    // sectors, and a FUA write of a mark line. The super block claims only 1 entry.
    log.Write(2048, std::string(1024, 'a')).Flush().Discard(4096, 8).Write(8, "=== mark start\n", kFlagFua);
    WriteLog parsed;
    std::string error;
    ASSERT_TRUE(parsed.Parse(U8(log.Bytes()), log.Bytes().size(), error)) << error;
    const std::vector<LogEntry> &entries = parsed.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(parsed.SuperEntries(), 1u);
    EXPECT_TRUE(entries[0].IsWrite());
    EXPECT_EQ(entries[0].uSector, 2048u);
    EXPECT_EQ(entries[0].cSectors, 2u);
    // Data returns the entry's bytes within the parsed buffer; here that is the 1024 bytes written
    // at sector 2048.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(parsed.Data(entries[0])), 1024), std::string(1024, 'a'));
    EXPECT_TRUE(entries[1].IsFlush());
    EXPECT_FALSE(entries[1].IsWrite());
    // A discard carries no data: the next header follows at once.
    EXPECT_TRUE(entries[2].IsDiscard());
    EXPECT_FALSE(entries[2].IsWrite());
    EXPECT_TRUE(entries[3].IsWrite());
    // The mark text is taken after the "=== mark " prefix and before the newline, even though the
    // sector is zero-padded to 512 bytes.
    EXPECT_EQ(MarkText(parsed.Data(entries[3]), 512), "start");
}

TEST(WriteLog, StopsAtTheFirstHeaderThatIsNotOne)
{
    // Each tail is attached after one valid entry. Parsing must still succeed and keep only that
    // entry, so a bad tail ends the log rather than failing it.
    const struct {
        const char *szWhat;
        std::string tail;
    } cases[] = {
        {"zeros after the last entry", std::string(512, '\0')},
        {"unknown flags", LogBuilder().Write(9, "x", 0x10).Bytes().substr(512)},
        {"a data length",
         [] {
             // substr(512) drops the builder's own super block, leaving a header sector and its
             // data sector.
             std::string s = LogBuilder().Write(9, "x").Bytes().substr(512);
             // Byte 24 lies past the header's three fields, so making it non-zero leaves the
             // header valid in every field the builder sets.
             s[24] = 1;
             return s;
         }()},
        {"a flush with sectors",
         [] {
             // A count of 1 on a flush header makes that header inconsistent.
             std::string s = LogBuilder().Flush().Bytes().substr(512);
             s[8] = 1;
             return s;
         }()},
        {"an entry cut short", LogBuilder().Write(9, std::string(1024, 'y')).Bytes().substr(512, 1024)},
        {"a part of a header", std::string(100, '\1')},
    };
    for (const auto &c : cases) {
        LogBuilder log;
        log.Write(2048, "kept").Raw(c.tail);
        WriteLog parsed;
        std::string error;
        ASSERT_TRUE(parsed.Parse(U8(log.Bytes()), log.Bytes().size(), error)) << c.szWhat;
        EXPECT_EQ(parsed.Entries().size(), 1u) << c.szWhat;
    }
}

TEST(WriteLog, RefusesWhatIsNoLog)
{
    // 1024 zero bytes lack the magic at offset 0. Parse returns false and fills in the error text.
    std::string notLog(1024, '\0');
    WriteLog parsed;
    std::string error;
    EXPECT_FALSE(parsed.Parse(U8(notLog), notLog.size(), error));
    EXPECT_FALSE(error.empty());
}

TEST(WriteLog, MarksAndThePartitionTable)
{
    // The length bounds the scan. Trailing zero bytes after the newline are dropped, a missing
    // newline still yields the text, and a buffer without the prefix gives an empty string.
    EXPECT_EQ(MarkText(U8(std::string("=== mark R:0\n\0\0", 16)), 16), "R:0");
    EXPECT_EQ(MarkText(U8(std::string("=== mark end")), 12), "end");
    EXPECT_EQ(MarkText(U8(std::string("something else")), 14), "");

    std::string mbr(512, '\0');
    // Each pair is (first sector, sector count). They are written little-endian at offsets 8 and
    // 12 of the 16-byte partition entries that start at byte 446, and 0x55 0xAA goes at 510 and
    // 511.
    const uint32_t layout[4][2] = {{2048, 32768}, {34816, 65536}, {100352, 131072}, {231424, 262144}};
    for (int i = 0; i < 4; i++) {
        for (int b = 0; b < 4; b++) {
            mbr[446 + 16 * i + 8 + b] = static_cast<char>((layout[i][0] >> (8 * b)) & 0xff);
            mbr[446 + 16 * i + 12 + b] = static_cast<char>((layout[i][1] >> (8 * b)) & 0xff);
        }
    }
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    std::vector<Partition> parts;
    std::string error;
    // Names are paired with the four table entries in order, so parts[1] is the one starting at
    // 34816.
    ASSERT_TRUE(ReadMbr(U8(mbr), {"qiraboot1", "qiraboot2", "sda1", "volume1"}, parts, error)) << error;
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1].name, "qiraboot2");
    EXPECT_EQ(parts[1].uStart, 34816u);
    EXPECT_EQ(parts[3].cSectors, 262144u);
    // A layout without its fourth partition is not the appliance disk.
    std::fill(mbr.begin() + 446 + 48, mbr.begin() + 446 + 64, '\0');
    // With the fourth entry zeroed, ReadMbr must refuse the table.
    EXPECT_FALSE(ReadMbr(U8(mbr), {"qiraboot1", "qiraboot2", "sda1", "volume1"}, parts, error));
}

// A scratch directory of the test's own.
class ScratchDir {
public:
    // mkdtemp replaces the X's in place, so sz holds the created path. On failure the path is left
    // empty.
    ScratchDir()
    {
        char sz[] = "/tmp/write_log_test.XXXXXX";
        path_ = mkdtemp(sz) != nullptr ? sz : "";
    }
    ~ScratchDir() { RunTool({"rm", "-rf", path_}); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

std::string ReadAll(const std::string &path)
{
    return ReadWholeFile(path).value_or("<none>");
}

TEST(DiskState, AppliesAWriteAcrossPartitionsAndUndoesIt)
{
    ScratchDir dir;
    // A disk of 64 sectors: partitions at 8 (8 sectors) and 16 (16 sectors).
    const std::string base = dir.Path() + "/base.img";
    {
        std::ofstream out(base, std::ios::binary);
        // Sector i is filled with 'A' + i % 26. So sector 0 is 'A', sector 8 is 'I', sector 14 is
        // 'O' and sector 16 is 'Q', which is what the checks below rely on.
        for (int i = 0; i < 64; i++)
            out << std::string(512, static_cast<char>('A' + i % 26));
    }
    DiskState disk;
    std::string error;
    ASSERT_TRUE(disk.Open(base, {{"p1", 8, 8}, {"p2", 16, 16}}, dir.Path(), error)) << error;
    // Partition p1 starts at sector 8 of the base, so its first byte is 'I'.
    EXPECT_EQ(ReadAll(disk.PartPath(0)).substr(0, 1), "I");

    // Sectors 14 to 17: the last two of p1, the first two of p2.
    LogEntry entry{14, 4, 0, 0};
    const std::string data(2048, 'z');
    std::vector<PreImage> undo;
    // The write covers sectors 14 to 17, which crosses the p1/p2 boundary at 16. Its pre-images
    // are collected in undo.
    EXPECT_EQ(disk.Apply(entry, U8(data), 512, &undo), 3u);
    // Within p1, sectors 14 and 15 sit at offsets 6 and 7, so its last 1024 bytes are the new
    // data.
    EXPECT_EQ(ReadAll(disk.PartPath(0)).substr(6 * 512), std::string(1024, 'z'));
    EXPECT_EQ(ReadAll(disk.PartPath(1)).substr(0, 1024), std::string(1024, 'z'));
    const std::string whole = dir.Path() + "/whole.img";
    ASSERT_TRUE(disk.WriteWhole(whole, error)) << error;
    // WriteWhole lays the partitions back into the full image, so the 2048 bytes land at sector
    // 14. Sector 0 lies outside every partition and keeps its 'A's.
    EXPECT_EQ(ReadAll(whole).substr(14 * 512, 2048), data);
    EXPECT_EQ(ReadAll(whole).substr(0, 512), std::string(512, 'A'));

    // Undo puts the saved pre-images back and consumes the vector.
    disk.Undo(undo);
    EXPECT_TRUE(undo.empty());
    // After the undo, p1's offset 6 is base sector 14 ('O') again, and p2's start is base sector
    // 16 ('Q').
    EXPECT_EQ(ReadAll(disk.PartPath(0)).substr(6 * 512, 512), std::string(512, 'O'));
    EXPECT_EQ(ReadAll(disk.PartPath(1)).substr(0, 512), std::string(512, 'Q'));
    // A mark below the first partition touches none.
    EXPECT_EQ(disk.Apply(LogEntry{2, 1, 0, 0}, U8(data), 512, nullptr), 0u);
}

TEST(DiskState, ReorderingsAreNeverAPrefixAndNeverTwice)
{
    std::mt19937_64 rng(1);
    // Two writes: only the second alone is not a prefix.
    EXPECT_EQ(PickReorderings(2, 8, rng), (std::vector<std::vector<bool>>{{false, true}}));
    EXPECT_TRUE(PickReorderings(1, 8, rng).empty());
    EXPECT_TRUE(PickReorderings(5, 0, rng).empty());
    for (size_t cWrites : {3u, 6u, 40u}) {
        std::vector<std::vector<bool>> picked = PickReorderings(cWrites, 8, rng);
        // Three writes have 8 subsets, of which 4 are prefixes (none, first, first two, all),
        // leaving 4, below the cap of 8. Six and forty writes have more than 8 candidates, so the
        // cap of 8 applies.
        EXPECT_EQ(picked.size(), cWrites == 3 ? 4u : 8u) << cWrites;
        std::set<std::vector<bool>> seen(picked.begin(), picked.end());
        EXPECT_EQ(seen.size(), picked.size()) << cWrites;
        for (const std::vector<bool> &mask : picked) {
            auto firstOut = std::find(mask.begin(), mask.end(), false);
            // Every mask must hold a true somewhere after its first false, that is, it must not be
            // a prefix.
            EXPECT_NE(std::find(firstOut, mask.end(), true), mask.end()) << cWrites;
        }
    }
    // The same seed, the same states.
    std::mt19937_64 a(7), b(7);
    // Picking depends only on the generator, so equal seeds give equal masks.
    EXPECT_EQ(PickReorderings(30, 8, a), PickReorderings(30, 8, b));
}

TEST(StateJudge, ClassifiesASet)
{
    // Each file has a path, its old bytes and its new bytes. The verdict text names files by the
    // last part of the path, for example rd.gz.
    const std::vector<SetFile> files = {{"zImage", "OLDK", "NEWK"}, {"EFI/boot/rd.gz", "OLDR", "NEWR"}};
    const std::optional<std::string> none;
    const struct {
        std::optional<std::string> k, r;
        const char *szText;
    } cases[] = {
        {"OLDK", "OLDR", "old"},
        {"NEWK", "NEWR", "new"},
        {"NEWK", "OLDR", "mixed, new: zImage"},
        {none, "NEWR", "missing: zImage"},
        // Torn wins over missing; a prefix of the new bytes is torn.
        {"NEW", none, "torn: zImage"},
        {"OLDKNEWK", "NEWRx", "torn: zImage rd.gz"},
        {"", "OLDR", "torn: zImage"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClassifySet(files, {c.k, c.r}).Text(), c.szText);
    SetVerdict verdict = ClassifySet(files, {"NEWK", "NEWR"});
    // Leftover temporary names are appended after "; left: ".
    verdict.temps = {".zImage.new"};
    EXPECT_EQ(verdict.Text(), "new; left: .zImage.new");

    // Accepted names begin with a dot, have a non-empty name before ".new", and may carry a
    // further suffix such as ".1". ".new" alone and ".." are refused.
    EXPECT_TRUE(IsTempName(".zImage.new"));
    EXPECT_TRUE(IsTempName(".QiraBootLoader.efi.new.1"));
    EXPECT_FALSE(IsTempName("zImage.new"));
    EXPECT_FALSE(IsTempName(".new"));
    EXPECT_FALSE(IsTempName(".."));
}

TEST(StateJudge, ClassifiesTheStaged)
{
    StagedVerdict verdict;
    // ClassifyStaged compares the expected bytes with what was found, and nullopt counts as
    // missing.
    verdict.archives = {{"QiraUpgrade.tar", ClassifyStaged("tar", std::string("tar"))},
                        {"QiraUpgradePackages", ClassifyStaged("p", std::nullopt)}};
    verdict.patchCopy = {{"zImage", ClassifyStaged("k", std::string("k"))}};
    EXPECT_EQ(verdict.Class(), StagedClass::kMissing);
    EXPECT_EQ(verdict.Text(), "QiraUpgradePackages missing");
    // A found copy "r" shorter than the expected "rr" is partial.
    verdict.patchCopy.push_back({"rd.gz", ClassifyStaged("rr", std::string("r"))});
    // Once a partial copy is present, the class becomes partial even though an archive is still
    // missing, while the text reports both.
    EXPECT_EQ(verdict.Class(), StagedClass::kPartial);
    EXPECT_EQ(verdict.Text(), "QiraUpgradePackages missing, .qira/patch: 1 partial (rd.gz)");
    verdict.archives.pop_back();
    verdict.patchCopy.pop_back();
    EXPECT_EQ(verdict.Class(), StagedClass::kWhole);
    EXPECT_EQ(verdict.Text(), "whole");
}

// An image of the file system kind with the files (path, bytes), made with
// the host's tools.
bool MakeImage(const std::string &dir, FsKind kind, const std::vector<std::pair<std::string, std::string>> &files,
               std::string &image)
{
    // An 8 MiB file serves as the raw volume for either file system.
    image = dir + "/fs.img";
    if (RunTool({"truncate", "-s", "8M", image}) != 0)
        return false;
    const bool fExt = kind == FsKind::kExt;
    // The -F option lets mke2fs format a regular file without asking.
    if (RunTool(fExt ? std::vector<std::string>{"mke2fs", "-q", "-F", "-t", "ext2", image}
                     : std::vector<std::string>{"mkfs.fat", image}) != 0)
        return false;
    for (const auto &[path, bytes] : files) {
        // Each file's bytes go through the same scratch source file, which is overwritten on every
        // loop pass.
        const std::string src = dir + "/src";
        std::ofstream(src, std::ios::binary | std::ios::trunc) << bytes;
        size_t slash = path.rfind('/');
        if (fExt) {
            std::string cmds;
            if (slash != std::string::npos)
                cmds += "mkdir /" + path.substr(0, path.find('/')) + "\nmkdir /" + path.substr(0, slash) + "\n";
            cmds += "write " + src + " /" + path + "\n";
            std::ofstream(dir + "/cmds", std::ios::trunc) << cmds;
            if (RunTool({"debugfs", "-w", "-f", dir + "/cmds", image}) != 0)
                return false;
        } else {
            if (slash != std::string::npos) {
                // The exit status of mmd is ignored, so a directory left by an earlier file does
                // not end the build.
                RunTool({"mmd", "-D", "s", "-i", image, "::" + path.substr(0, path.find('/'))});
                RunTool({"mmd", "-D", "s", "-i", image, "::" + path.substr(0, slash)});
            }
            if (RunTool({"mcopy", "-i", image, src, "::" + path}) != 0)
                return false;
        }
    }
    return true;
}

TEST(ImageReader, ReadsFilesAndTemporaryNamesAsTheyStand)
{
    for (FsKind kind : {FsKind::kExt, FsKind::kVfat}) {
        ScratchDir dir;
        std::string image;
        // 300000 bytes is large enough that the read limit below has a clear effect.
        const std::string big(300000, 'b');
        ASSERT_TRUE(MakeImage(dir.Path(), kind,
                              {{"zImage", big},
                               {"EFI/boot/QiraBootLoader.efi", "loader"},
                               {".zImage.new", "t"},
                               {"EFI/boot/.QiraBootLoader.efi.new", "u"}},
                              image))
            << FsKindName(kind);
        EXPECT_EQ(DetectFs(image), kind);
        // The reader is given this directory to work in.
        mkdir((dir.Path() + "/read").c_str(), 0700);
        ImageReader reader(dir.Path() + "/read");
        std::vector<std::optional<std::string>> found;
        std::vector<std::string> temps;
        // The arguments are the wanted paths, the directories to scan for temporary names ("" is
        // the root), and a limit one byte past the largest wanted file. The outputs are filled in
        // the order of the wanted paths.
        ASSERT_TRUE(reader.Read(kind, image, {"zImage", "EFI/boot/QiraBootLoader.efi", "rd.gz"}, {"", "EFI/boot"},
                                big.size() + 1, found, temps));
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0], big) << FsKindName(kind);
        EXPECT_EQ(found[1], std::string("loader")) << FsKindName(kind);
        EXPECT_FALSE(found[2].has_value()) << FsKindName(kind);
        std::sort(temps.begin(), temps.end());
        EXPECT_EQ(temps, (std::vector<std::string>{".zImage.new", "EFI/boot/.QiraBootLoader.efi.new"}))
            << FsKindName(kind);
        // Read no further than the limit: a file longer than every wanted
        // one is cut, and reads as neither.
        ASSERT_TRUE(reader.Read(kind, image, {"zImage"}, {}, 1000, found, temps));
        ASSERT_TRUE(found[0].has_value());
        EXPECT_LE(found[0]->size(), 1000u) << FsKindName(kind);
        // A clean file system stays clean.
        EXPECT_EQ(Fsck(kind, image), FsckOutcome::kClean) << FsKindName(kind);
    }
}

}  // namespace
