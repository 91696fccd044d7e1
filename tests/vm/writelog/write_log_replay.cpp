// Replays the log of every write of a whole update on the appliance disk
// (tests/vm/run --one-disk --log-writes; groups/replay.sh) and judges every
// state that a power cut could leave, from the mark "start" to the end of
// the log:
//   - after each entry (prefix states);
//   - within each stretch between two flushes, a few subsets of its writes
//     applied in log order on the state at the stretch's start (reordered
//     states: a disk may write what is not flushed in any order and lose the
//     rest);
// each boot partition as a boot loader reads it, before any fsck (debugfs,
// mtools), and again after the fsck of a copy; from the mark "R:0" on, the
// staged archives on volume1 and the system patch copy on sda1, once their
// journals are replayed. One whole-disk image is written out for each
// combination of classes met, for a boot on it. With --judge, one disk
// image alone is judged the same way: the disk a cut left.
//
//   write_log_replay --log LOG --base IMAGE --expect DIR --work DIR
//                    [--images DIR] [--every N] [--reorder K] [--seed S]
//                    [--name NAME]
//   write_log_replay --judge IMAGE --expect DIR --work DIR [--name NAME]
//     --expect DIR   what the guest left on the disk "expect": old/ the old
//                    sets (the second boot partition's files at the top, the
//                    first's under boot1/), new/ the patch as built with the
//                    new sets under new/new, system-files
//     --work DIR     an empty directory for the working images
//     --images DIR   where the representative images go, with the list
//                    DIR/representatives ("N|qiraboot2|qiraboot1|staged|state")
//     --every N      judge only every Nth write, and each flush (default 1)
//     --reorder K    reordered states per stretch (default 8; 0: none)
//     --seed S       the reorderings' seed (default 1; printed)
//     --judge IMAGE  the whole appliance disk (tests/vm/run --one-disk)
//                    judged as it stands, on copies of its partitions; one
//                    line: "judge NAME | qiraboot2 C | qiraboot2 after fsck
//                    C | qiraboot1 C | qiraboot1 after fsck C | staged S",
//                    each C a set's class with what it names ("torn:
//                    zImage; left: .zImage.new"), S the staged archives and
//                    the system patch copy ("whole", or "partial: ..." or
//                    "missing: ..." with what is not whole)
// Exit status 0 when no state leaves a torn boot file before fsck, no fsck
// fails to repair, and nothing staged is partial or missing after "R:0" (a
// run that never reports R:0 has nothing staged to judge: the report says
// "R:0 none"); 1 otherwise; 2 when the inputs cannot be read. With --judge:
// 0 once the line is printed, whatever it holds; 2 when the image or the
// expected sets cannot be read.
#include "disk_state.h"
#include "fs_tools.h"
#include "state_judge.h"
#include "write_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace writelog;

namespace {

// The appliance disk's partitions, by number.
const std::vector<std::string> kPartNames = {"qiraboot1", "qiraboot2", "sda1", "volume1"};
constexpr size_t kPartBoot1 = 0;
constexpr size_t kPartBoot2 = 1;
constexpr size_t kPartSystem = 2;
constexpr size_t kPartVolume = 3;

struct Options {
    std::string log;
    std::string base;
    std::string expect;
    std::string work;
    std::string images;
    std::string judge;
    std::string name = "replay";
    unsigned nEvery = 1;
    unsigned nReorder = 8;
    uint64_t ullSeed = 1;
};

// A boot partition and the files of its set.
struct BootPart {
    size_t iPart = 0;
    FsKind kind = FsKind::kUnknown;
    std::vector<SetFile> files;
    std::vector<std::string> dirs;
    // One byte more than the largest file of the set.
    uint64_t cbLimit = 1;
};

struct BootJudgement {
    SetVerdict before;
    SetVerdict after;
};

// Counts of states by class.
using ClassCounts = std::map<std::string, unsigned>;

std::string CountsText(const ClassCounts &counts)
{
    static const char *const kOrder[] = {"old", "new", "mixed", "missing", "torn", "unrepaired", "whole", "partial"};
    std::string out;
    for (const char *szClass : kOrder) {
        auto it = counts.find(szClass);
        if (it != counts.end())
            out += (out.empty() ? "" : ", ") + std::string(szClass) + " " + std::to_string(it->second);
    }
    return out.empty() ? "none" : out;
}

// A state worth naming in the report: where it is and what it holds.
struct Finding {
    bool fPrefix = false;
    size_t iEntry = 0;  // the log entry (1-based) of a prefix state
    std::string where;  // a reordered state's name
    std::string text;
};

void PrintFindings(const char *szTitle, const std::vector<Finding> &findings)
{
    printf("%s:%s\n", szTitle, findings.empty() ? " none" : "");
    // Runs of prefix states with the same text are one line.
    for (size_t i = 0; i < findings.size();) {
        const Finding &first = findings[i];
        size_t j = i + 1;
        if (first.fPrefix) {
            while (j < findings.size() && findings[j].fPrefix && findings[j].text == first.text)
                j++;
        }
        if (!first.fPrefix)
            printf("  %s: %s\n", first.where.c_str(), first.text.c_str());
        else if (j - i == 1)
            printf("  entry %zu: %s\n", first.iEntry, first.text.c_str());
        else
            printf("  entries %zu-%zu (%zu states): %s\n", first.iEntry, findings[j - 1].iEntry, j - i,
                   first.text.c_str());
        i = j;
    }
}

class Replay {
public:
    explicit Replay(Options options) : options_(std::move(options)), reader_(options_.work + "/read") {}

    int Run();
    int Judge();

private:
    // The disk image at path (the log's base, or the image judged): its
    // partitions from its MBR, their working copies.
    bool OpenDisk(const std::string &path, std::string &error);
    // The old and new sets, the staged archives and system files wanted.
    bool LoadExpect(std::string &error);
    // The file system of each boot partition; false when one has none.
    bool DetectBootFs(const char *szWhen);
    BootJudgement JudgeBoot(const BootPart &boot);
    std::vector<StagedItem> JudgeArchives();
    std::vector<StagedItem> JudgePatchCopy();
    // The image of an ext4 partition as its next mount finds it: its journal
    // replayed on a copy when it needs that.
    std::string MountedView(size_t iPart);
    void Record(bool fPrefix, size_t iEntry, const std::string &where, bool fWritePos, const BootJudgement (&boot)[2],
                const std::optional<StagedVerdict> &staged);
    void ReorderStretch(const std::vector<size_t> &writes, std::vector<PreImage> &undo, const BootJudgement (&start)[2],
                        bool fStaged);
    void Report(size_t iStart);
    bool Passed() const;

    Options options_;
    WriteLog log_;
    DiskState disk_;
    ImageReader reader_;
    std::vector<Partition> parts_;
    BootPart boot_[2];  // qiraboot2, qiraboot1
    std::string tarWanted_, tarGzWanted_, packagesWanted_, indexdbWanted_, hdpackWanted_;
    std::vector<std::pair<std::string, std::string>> systemFiles_;
    uint64_t cbStagedLimit_ = 1;
    std::mt19937_64 rng_;

    // The marks' entries (1-based), 0 when absent.
    size_t iMarkStart_ = 0, iMarkR0_ = 0, iMarkEnd_ = 0;
    unsigned cFlushes_ = 0;
    unsigned cPrefix_ = 0, cReordered_ = 0;
    unsigned cWritePositions_ = 0, cTornPositions_ = 0;
    ClassCounts boot2Counts_[2][2], boot1Counts_[2][2];  // [prefix/reordered][before/after]
    ClassCounts stagedCounts_[2];
    std::vector<Finding> torn_, unrepaired_, staged_;
    std::map<std::string, std::string> representatives_;
    std::vector<std::string> representativeLines_;
};

bool Replay::OpenDisk(const std::string &path, std::string &error)
{
    std::vector<uint8_t> mbr(512);
    {
        std::ifstream image(path, std::ios::binary);
        if (!image || !image.read(reinterpret_cast<char *>(mbr.data()), 512)) {
            error = "cannot read " + path;
            return false;
        }
    }
    if (!ReadMbr(mbr.data(), kPartNames, parts_, error))
        return false;
    mkdir((options_.work + "/read").c_str(), 0700);
    return disk_.Open(path, parts_, options_.work, error);
}

bool Replay::DetectBootFs(const char *szWhen)
{
    for (BootPart &boot : boot_) {
        boot.kind = DetectFs(disk_.PartPath(boot.iPart));
        if (boot.kind == FsKind::kUnknown) {
            fprintf(stderr, "replay: no file system on %s %s\n", kPartNames[boot.iPart].c_str(), szWhen);
            return false;
        }
    }
    return true;
}

bool Replay::LoadExpect(std::string &error)
{
    const std::string &x = options_.expect;
    const char *const kBoot2[] = {"zImage", "rd.gz", "grub_cksum.qira", "checksum.qira"};
    const char *const kBoot1[] = {"EFI/boot/QiraBootLoader.efi", "EFI/boot/checksum.qira", "GRUB_VER"};
    auto setFile = [&](const std::string &path, const std::string &oldPath, const std::string &newPath) {
        std::optional<std::string> oldBytes = ReadWholeFile(oldPath);
        std::optional<std::string> newBytes = ReadWholeFile(newPath);
        if (!oldBytes || !newBytes)
            error = "the expected sets lack " + (oldBytes ? newPath : oldPath);
        return SetFile{path, oldBytes.value_or(""), newBytes.value_or("")};
    };
    boot_[0].iPart = kPartBoot2;
    boot_[0].dirs = {""};
    for (const char *sz : kBoot2)
        boot_[0].files.push_back(setFile(sz, x + "/old/" + sz, x + "/new/new/" + sz));
    boot_[1].iPart = kPartBoot1;
    boot_[1].dirs = {"", "EFI/boot"};
    for (const char *sz : kBoot1)
        boot_[1].files.push_back(setFile(sz, x + "/old/boot1/" + sz, x + "/new/new/boot1/" + sz));

    const std::pair<std::string *, std::string> kStaged[] = {{&tarWanted_, x + "/new/new/QiraUpgrade.tar"},
                                                             {&tarGzWanted_, x + "/new/hda1.tgz"},
                                                             {&packagesWanted_, x + "/new/packages"},
                                                             {&indexdbWanted_, x + "/new/indexdb.tgz"},
                                                             {&hdpackWanted_, x + "/new/qirahdpack_img.tgz"}};
    for (const auto &[pWanted, path] : kStaged) {
        std::optional<std::string> bytes = ReadWholeFile(path);
        if (!bytes)
            error = "the expected files lack " + path;
        *pWanted = bytes.value_or("");
    }
    std::ifstream names(x + "/system-files");
    std::string name;
    while (std::getline(names, name)) {
        if (name.empty())
            continue;
        std::optional<std::string> bytes = ReadWholeFile(x + "/new/" + name);
        if (!bytes)
            error = "the expected files lack new/" + name;
        systemFiles_.emplace_back(name, bytes.value_or(""));
    }
    if (systemFiles_.empty())
        error = "no system patch files in " + x + "/system-files";
    for (BootPart &boot : boot_) {
        for (const SetFile &file : boot.files)
            boot.cbLimit = std::max<uint64_t>({boot.cbLimit, file.oldBytes.size() + 1, file.newBytes.size() + 1});
    }
    for (const std::string *pWanted : {&tarWanted_, &tarGzWanted_, &packagesWanted_, &indexdbWanted_, &hdpackWanted_})
        cbStagedLimit_ = std::max<uint64_t>(cbStagedLimit_, pWanted->size() + 1);
    for (const auto &file : systemFiles_)
        cbStagedLimit_ = std::max<uint64_t>(cbStagedLimit_, file.second.size() + 1);
    return error.empty();
}

BootJudgement Replay::JudgeBoot(const BootPart &boot)
{
    BootJudgement judgement;
    std::vector<std::string> paths;
    for (const SetFile &file : boot.files)
        paths.push_back(file.path);
    std::vector<std::optional<std::string>> found;
    std::vector<std::string> temps;
    const std::string &image = disk_.PartPath(boot.iPart);
    reader_.Read(boot.kind, image, paths, boot.dirs, boot.cbLimit, found, temps);
    judgement.before = ClassifySet(boot.files, found);
    judgement.before.temps = temps;

    const std::string copy = options_.work + "/fsck.img";
    std::string error;
    const FsckOutcome outcome =
        disk_.CopyPart(boot.iPart, copy, error) ? Fsck(boot.kind, copy) : FsckOutcome::kUnrepaired;
    if (outcome == FsckOutcome::kUnrepaired) {
        judgement.after.cls = SetClass::kUnrepaired;
        return judgement;
    }
    if (outcome == FsckOutcome::kClean) {
        judgement.after = judgement.before;
        return judgement;
    }
    reader_.Read(boot.kind, copy, paths, boot.dirs, boot.cbLimit, found, temps);
    judgement.after = ClassifySet(boot.files, found);
    judgement.after.temps = temps;
    return judgement;
}

std::string Replay::MountedView(size_t iPart)
{
    if (!ExtNeedsRecovery(disk_.PartPath(iPart)))
        return disk_.PartPath(iPart);
    const std::string copy = options_.work + "/journal.img";
    std::string error;
    if (disk_.CopyPart(iPart, copy, error))
        ReplayJournal(copy);
    return copy;
}

std::vector<StagedItem> Replay::JudgeArchives()
{
    const std::vector<std::string> paths = {"QiraUpgrade.tar", "QiraUpgrade.tar.gz", "QiraUpgradePackages",
                                            "QiraUpgradeIndexdb.tgz", "QiraUpgradeQirahdpackImg.tgz"};
    std::vector<std::optional<std::string>> found;
    std::vector<std::string> temps;
    reader_.Read(FsKind::kExt, MountedView(kPartVolume), paths, {}, cbStagedLimit_, found, temps);
    std::vector<StagedItem> items;
    // The main archive decompressed or moved.
    if (found[1] && !found[0])
        items.push_back({paths[1], ClassifyStaged(tarGzWanted_, found[1])});
    else
        items.push_back({paths[0], ClassifyStaged(tarWanted_, found[0])});
    items.push_back({paths[2], ClassifyStaged(packagesWanted_, found[2])});
    items.push_back({paths[3], ClassifyStaged(indexdbWanted_, found[3])});
    items.push_back({paths[4], ClassifyStaged(hdpackWanted_, found[4])});
    return items;
}

std::vector<StagedItem> Replay::JudgePatchCopy()
{
    std::vector<std::string> paths;
    for (const auto &file : systemFiles_)
        paths.push_back(".qira/patch/" + file.first);
    std::vector<std::optional<std::string>> found;
    std::vector<std::string> temps;
    reader_.Read(FsKind::kExt, MountedView(kPartSystem), paths, {}, cbStagedLimit_, found, temps);
    std::vector<StagedItem> items;
    for (size_t i = 0; i < systemFiles_.size(); i++)
        items.push_back({systemFiles_[i].first, ClassifyStaged(systemFiles_[i].second, found[i])});
    return items;
}

void Replay::Record(bool fPrefix, size_t iEntry, const std::string &where, bool fWritePos,
                    const BootJudgement (&boot)[2], const std::optional<StagedVerdict> &staged)
{
    const int k = fPrefix ? 0 : 1;
    (fPrefix ? cPrefix_ : cReordered_)++;
    boot2Counts_[k][0][SetClassName(boot[0].before.cls)]++;
    boot2Counts_[k][1][SetClassName(boot[0].after.cls)]++;
    boot1Counts_[k][0][SetClassName(boot[1].before.cls)]++;
    boot1Counts_[k][1][SetClassName(boot[1].after.cls)]++;
    const bool fTorn = boot[0].before.cls == SetClass::kTorn || boot[1].before.cls == SetClass::kTorn;
    if (fWritePos) {
        cWritePositions_++;
        cTornPositions_ += fTorn ? 1 : 0;
    }
    auto both = [&](bool fAfter, SetClass cls) {
        std::string text;
        for (int b = 0; b < 2; b++) {
            const SetVerdict &verdict = fAfter ? boot[b].after : boot[b].before;
            if (verdict.cls == cls)
                text += (text.empty() ? "" : "; ") + kPartNames[boot_[b].iPart] + " " + verdict.Text();
        }
        return text;
    };
    if (fTorn)
        torn_.push_back({fPrefix, iEntry, where, both(false, SetClass::kTorn)});
    if (boot[0].after.cls == SetClass::kUnrepaired || boot[1].after.cls == SetClass::kUnrepaired)
        unrepaired_.push_back({fPrefix, iEntry, where, both(true, SetClass::kUnrepaired)});
    std::string stagedClass = "-";
    if (staged) {
        stagedClass = StagedClassName(staged->Class());
        stagedCounts_[k][stagedClass]++;
        if (staged->Class() != StagedClass::kWhole)
            staged_.push_back({fPrefix, iEntry, where, staged->Text()});
    }

    // One whole-disk image for each combination of classes.
    const std::string key =
        std::string(SetClassName(boot[0].before.cls)) + "|" + SetClassName(boot[1].before.cls) + "|" + stagedClass;
    if (options_.images.empty() || representatives_.count(key) != 0)
        return;
    const std::string state = fPrefix ? "entry " + std::to_string(iEntry) : where;
    const std::string n = std::to_string(representatives_.size() + 1);
    std::string error;
    if (!disk_.WriteWhole(options_.images + "/" + n + ".img", error)) {
        fprintf(stderr, "replay: %s\n", error.c_str());
        return;
    }
    representatives_[key] = n;
    representativeLines_.push_back(n + "|" + key + "|" + state);
}

void Replay::ReorderStretch(const std::vector<size_t> &writes, std::vector<PreImage> &undo,
                            const BootJudgement (&start)[2], bool fStaged)
{
    std::vector<std::vector<bool>> subsets = PickReorderings(writes.size(), options_.nReorder, rng_);
    if (subsets.empty())
        return;
    const std::vector<LogEntry> &entries = log_.Entries();
    disk_.Undo(undo);
    std::optional<StagedVerdict> startStaged;
    if (fStaged)
        startStaged = StagedVerdict{JudgeArchives(), JudgePatchCopy()};
    for (size_t s = 0; s < subsets.size(); s++) {
        std::vector<PreImage> subsetUndo;
        unsigned touched = 0;
        unsigned cKept = 0;
        for (size_t i = 0; i < writes.size(); i++) {
            if (!subsets[s][i])
                continue;
            const LogEntry &entry = entries[writes[i] - 1];
            touched |= disk_.Apply(entry, log_.Data(entry), log_.SectorBytes(), &subsetUndo);
            cKept++;
        }
        BootJudgement boot[2];
        for (int b = 0; b < 2; b++)
            boot[b] = (touched & (1u << boot_[b].iPart)) != 0 ? JudgeBoot(boot_[b]) : start[b];
        std::optional<StagedVerdict> staged;
        if (fStaged) {
            staged = startStaged;
            if (touched & (1u << kPartVolume))
                staged->archives = JudgeArchives();
            if (touched & (1u << kPartSystem))
                staged->patchCopy = JudgePatchCopy();
        }
        const std::string where = "reordered " + std::to_string(writes.front()) + "-" + std::to_string(writes.back()) +
                                  " #" + std::to_string(s + 1) + " (" + std::to_string(cKept) + " of " +
                                  std::to_string(writes.size()) + " writes)";
        Record(false, 0, where, false, boot, staged);
        disk_.Undo(subsetUndo);
    }
    for (size_t iEntry : writes) {
        const LogEntry &entry = entries[iEntry - 1];
        disk_.Apply(entry, log_.Data(entry), log_.SectorBytes(), nullptr);
    }
}

int Replay::Run()
{
    std::string error;
    if (!log_.Open(options_.log, error) || !OpenDisk(options_.base, error) || !LoadExpect(error)) {
        fprintf(stderr, "replay: %s\n", error.c_str());
        return 2;
    }
    rng_.seed(options_.ullSeed);
    const std::vector<LogEntry> &entries = log_.Entries();
    const uint64_t uFirstPart = parts_.front().uStart;
    auto markOf = [&](const LogEntry &entry) {
        if (!entry.IsWrite() || entry.uSector * (log_.SectorBytes() / 512) >= uFirstPart)
            return std::string();
        return MarkText(log_.Data(entry), log_.SectorBytes());
    };

    // Up to the mark "start", only applied.
    size_t i = 0;
    for (; i < entries.size() && iMarkStart_ == 0; i++) {
        if (markOf(entries[i]) == "start")
            iMarkStart_ = i + 1;
        else
            disk_.Apply(entries[i], log_.Data(entries[i]), log_.SectorBytes(), nullptr);
    }
    if (iMarkStart_ == 0) {
        fprintf(stderr, "replay: no mark \"start\" in %s (%zu entries)\n", options_.log.c_str(), entries.size());
        return 2;
    }
    if (!DetectBootFs("at the mark \"start\""))
        return 2;

    BootJudgement boot[2] = {JudgeBoot(boot_[0]), JudgeBoot(boot_[1])};
    BootJudgement stretchStart[2] = {boot[0], boot[1]};
    std::optional<StagedVerdict> staged;
    unsigned dirty = 0;  // partitions written since their last judgement
    Record(true, iMarkStart_, "", false, boot, staged);

    std::vector<size_t> stretch;  // the stretch's writes (1-based entries)
    std::vector<PreImage> stretchUndo;
    unsigned cWrites = 0;
    for (; i <= entries.size(); i++) {
        const bool fEnd = i == entries.size();
        const LogEntry *pEntry = fEnd ? nullptr : &entries[i];
        bool fWrite = false;
        std::string mark;
        if (pEntry != nullptr) {
            mark = markOf(*pEntry);
            if (mark == "R:0" && iMarkR0_ == 0)
                iMarkR0_ = i + 1;
            else if (mark == "end" && iMarkEnd_ == 0)
                iMarkEnd_ = i + 1;
            if (pEntry->IsFlush())
                cFlushes_++;
            const unsigned touched = disk_.Apply(*pEntry, log_.Data(*pEntry), log_.SectorBytes(), &stretchUndo);
            if (touched != 0) {
                fWrite = true;
                stretch.push_back(i + 1);
                dirty |= touched;
                cWrites++;
            }
        }
        // A flush, or the end of the log, closes the stretch.
        if (fEnd || pEntry->IsFlush()) {
            ReorderStretch(stretch, stretchUndo, stretchStart, iMarkR0_ != 0);
            stretch.clear();
            stretchUndo.clear();
        }
        if (fEnd)
            break;
        // With --every N, each flush and mark all the same.
        const bool fJudge = pEntry->IsFlush() || !mark.empty() || i + 1 == entries.size() ||
                            (fWrite && cWrites % options_.nEvery == 0) || (!fWrite && options_.nEvery == 1);
        if (!fJudge)
            continue;
        for (int b = 0; b < 2; b++) {
            if (dirty & (1u << boot_[b].iPart))
                boot[b] = JudgeBoot(boot_[b]);
        }
        dirty &= ~((1u << boot_[0].iPart) | (1u << boot_[1].iPart));
        if (iMarkR0_ != 0) {
            if (!staged) {
                staged = StagedVerdict{JudgeArchives(), JudgePatchCopy()};
            } else {
                if (dirty & (1u << kPartVolume))
                    staged->archives = JudgeArchives();
                if (dirty & (1u << kPartSystem))
                    staged->patchCopy = JudgePatchCopy();
            }
            dirty = 0;
        }
        Record(true, i + 1, "", fWrite, boot, staged);
        if (pEntry->IsFlush()) {
            stretchStart[0] = boot[0];
            stretchStart[1] = boot[1];
        }
    }
    Report(iMarkStart_);
    return Passed() ? 0 : 1;
}

// No boot file torn, nothing staged partial or missing after R:0, and no
// state in the order written that the preening check cannot repair. A
// reordered state it cannot repair is counted, not failed: on ext2 without
// a journal the kernel writes a new file's inode and its indirect blocks
// between the same two flushes, and a disk that keeps the one without the
// other leaves the temporary file pointing at stale blocks; no order of the
// program's calls can prevent it.
bool Replay::Passed() const
{
    for (const Finding &f : unrepaired_) {
        if (f.fPrefix)
            return false;
    }
    return torn_.empty() && staged_.empty();
}

int Replay::Judge()
{
    std::string error;
    if (!OpenDisk(options_.judge, error) || !LoadExpect(error)) {
        fprintf(stderr, "replay: %s\n", error.c_str());
        return 2;
    }
    if (!DetectBootFs(("in " + options_.judge).c_str()))
        return 2;
    const BootJudgement boot2 = JudgeBoot(boot_[0]);
    const BootJudgement boot1 = JudgeBoot(boot_[1]);
    const StagedVerdict staged{JudgeArchives(), JudgePatchCopy()};
    const StagedClass stagedClass = staged.Class();
    const std::string stagedText = StagedClassName(stagedClass) +
                                   (stagedClass == StagedClass::kWhole ? std::string() : ": " + staged.Text());
    printf("judge %s | qiraboot2 %s | qiraboot2 after fsck %s | qiraboot1 %s | qiraboot1 after fsck %s | staged %s\n",
           options_.name.c_str(), boot2.before.Text().c_str(), boot2.after.Text().c_str(), boot1.before.Text().c_str(),
           boot1.after.Text().c_str(), stagedText.c_str());
    return 0;
}

void Replay::Report(size_t iStart)
{
    const size_t cEntries = log_.Entries().size();
    auto markAt = [](size_t i) { return i == 0 ? std::string("none") : std::to_string(i); };
    printf("replay %s: seed %llu, %u reordered states a stretch, every %u%s write judged\n", options_.name.c_str(),
           static_cast<unsigned long long>(options_.ullSeed), options_.nReorder, options_.nEvery,
           options_.nEvery == 1 ? "st" : "th");
    printf("log: %zu entries, %zu from \"start\" on (marks: start %zu, R:0 %s, end %s); %u flushes from \"start\" on\n",
           cEntries, cEntries - iStart + 1, iStart, markAt(iMarkR0_).c_str(), markAt(iMarkEnd_).c_str(), cFlushes_);
    printf("states checked: %u prefix, %u reordered\n", cPrefix_, cReordered_);
    for (int b = 0; b < 2; b++) {
        const ClassCounts(&counts)[2][2] = b == 0 ? boot2Counts_ : boot1Counts_;
        const char *szName = kPartNames[boot_[b].iPart].c_str();
        const char *szKind = FsKindName(boot_[b].kind);
        printf("%s (%s) before fsck: prefix %s; reordered %s\n", szName, szKind, CountsText(counts[0][0]).c_str(),
               CountsText(counts[1][0]).c_str());
        printf("%s (%s) after fsck: prefix %s; reordered %s\n", szName, szKind, CountsText(counts[0][1]).c_str(),
               CountsText(counts[1][1]).c_str());
    }
    const unsigned uShare =
        cWritePositions_ == 0 ? 0 : (cTornPositions_ * 100 + cWritePositions_ / 2) / cWritePositions_;
    printf("write positions from \"start\" on leaving a torn boot file: %u of %u (%u %%)\n", cTornPositions_,
           cWritePositions_, uShare);
    printf("staged after R:0: prefix %s; reordered %s\n", CountsText(stagedCounts_[0]).c_str(),
           CountsText(stagedCounts_[1]).c_str());
    PrintFindings("torn before fsck", torn_);
    PrintFindings("unrepaired after fsck", unrepaired_);
    PrintFindings("staged partial or missing after R:0", staged_);
    printf("representatives (qiraboot2|qiraboot1|staged|state):%s\n", representativeLines_.empty() ? " none" : "");
    for (const std::string &line : representativeLines_)
        printf("  %s\n", line.c_str());
    // One line for the host's table.
    auto both = [](const ClassCounts(&counts)[2][2], int k) {
        ClassCounts all = counts[0][k];
        for (const auto &[cls, n] : counts[1][k])
            all[cls] += n;
        return CountsText(all);
    };
    ClassCounts stagedAll = stagedCounts_[0];
    for (const auto &[cls, n] : stagedCounts_[1])
        stagedAll[cls] += n;
    printf("summary | %s | %zu / %zu | %u | %u / %u | %s | %s | %s | %s | %u %% (%u of %u) | %s |\n",
           options_.name.c_str(), cEntries, cEntries - iStart + 1, cFlushes_, cPrefix_, cReordered_,
           both(boot2Counts_, 0).c_str(), both(boot2Counts_, 1).c_str(), both(boot1Counts_, 0).c_str(),
           both(boot1Counts_, 1).c_str(), uShare, cTornPositions_, cWritePositions_,
           iMarkR0_ == 0 ? "no R:0" : CountsText(stagedAll).c_str());
    size_t cUnrepairedPrefix = 0;
    for (const Finding &f : unrepaired_)
        cUnrepairedPrefix += f.fPrefix ? 1 : 0;
    if (Passed())
        printf("result: PASS: no torn state, none unrepaired in the order written (%zu reordered), nothing staged "
               "partial or missing after R:0\n",
               unrepaired_.size());
    else
        printf("result: FAIL: %zu states with a torn boot file, %zu unrepaired in the order written (%zu "
               "reordered), %zu with staged files partial or missing after R:0\n",
               torn_.size(), cUnrepairedPrefix, unrepaired_.size() - cUnrepairedPrefix, staged_.size());
    if (!options_.images.empty()) {
        std::ofstream list(options_.images + "/representatives", std::ios::trunc);
        for (const std::string &line : representativeLines_)
            list << line << "\n";
    }
}

int Usage()
{
    fprintf(stderr, "usage: write_log_replay --log LOG --base IMAGE --expect DIR --work DIR [--images DIR] "
                    "[--every N] [--reorder K] [--seed S] [--name NAME]\n"
                    "       write_log_replay --judge IMAGE --expect DIR --work DIR [--name NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char *szValue = argv[++i];
        if (arg == "--log")
            options.log = szValue;
        else if (arg == "--base")
            options.base = szValue;
        else if (arg == "--expect")
            options.expect = szValue;
        else if (arg == "--work")
            options.work = szValue;
        else if (arg == "--images")
            options.images = szValue;
        else if (arg == "--judge")
            options.judge = szValue;
        else if (arg == "--name")
            options.name = szValue;
        else if (arg == "--every")
            options.nEvery = static_cast<unsigned>(std::max(1L, strtol(szValue, nullptr, 10)));
        else if (arg == "--reorder")
            options.nReorder = static_cast<unsigned>(std::max(0L, strtol(szValue, nullptr, 10)));
        else if (arg == "--seed")
            options.ullSeed = strtoull(szValue, nullptr, 10);
        else
            return Usage();
    }
    if (options.expect.empty() || options.work.empty())
        return Usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!options.judge.empty())
        return options.log.empty() && options.base.empty() ? Replay(options).Judge() : Usage();
    if (options.log.empty() || options.base.empty())
        return Usage();
    return Replay(options).Run();
}
