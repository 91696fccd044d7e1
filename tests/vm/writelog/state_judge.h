// What a state of the disk holds: each boot file against its old and new
// bytes, each set of them as a whole, the staged archives and the system
// patch copy against what the run stages.
#ifndef TESTS_VM_STATE_JUDGE_H
#define TESTS_VM_STATE_JUDGE_H

#include <optional>
#include <string>
#include <vector>

namespace writelog {

enum class FileClass {
    kOld,
    kNew,
    kMissing,
    kTorn
};

// A file of a boot set: its path from the partition's root ("zImage",
// "EFI/boot/QiraBootLoader.efi"), its old and new bytes.
struct SetFile {
    std::string path;
    std::string oldBytes;
    std::string newBytes;
};

// old: every file old; new: every file new; mixed: whole files of both sets;
// missing: none torn, some missing; torn: some neither old nor new; and
// after an fsck, unrepaired: the fsck could not repair the file system.
enum class SetClass {
    kOld,
    kNew,
    kMixed,
    kMissing,
    kTorn,
    kUnrepaired
};

const char *SetClassName(SetClass cls);

struct SetVerdict {
    SetClass cls = SetClass::kOld;
    // The new files (mixed), the missing ones (missing) or the torn ones
    // (torn), by their base names.
    std::vector<std::string> files;
    // Temporary names (".NAME.new...") left on the partition.
    std::vector<std::string> temps;

    // "old", "mixed, new: zImage rd.gz", "torn: zImage", with "; left:
    // .zImage.new" when temporary names are there.
    std::string Text() const;
    bool operator==(const SetVerdict &) const = default;
};

// found: the file's bytes, or none when the file system has no such name.
FileClass ClassifyFile(const SetFile &file, const std::optional<std::string> &found);
SetVerdict ClassifySet(const std::vector<SetFile> &files, const std::vector<std::optional<std::string>> &found);

// A name ".NAME.new" or with more after ".new": a temporary name of the
// write-then-rename.
bool IsTempName(const std::string &baseName);

// An archive or file that the run stages, against its expected bytes.
enum class StagedClass {
    kWhole,
    kPartial,
    kMissing
};

const char *StagedClassName(StagedClass cls);

struct StagedItem {
    std::string name;
    StagedClass cls = StagedClass::kMissing;
};

// The staged archives and the system patch copy of one state.
struct StagedVerdict {
    std::vector<StagedItem> archives;
    std::vector<StagedItem> patchCopy;

    // whole when everything is, partial when anything is, else missing.
    StagedClass Class() const;
    // "whole", or what is not: "QiraUpgrade.tar partial, .qira/patch: 3
    // missing (zImage rd.gz VERSION)".
    std::string Text() const;
};

StagedClass ClassifyStaged(const std::string &want, const std::optional<std::string> &found);

}  // namespace writelog

#endif
