/*
 * Judges what a disk state holds by comparing bytes with what is wanted. ClassifyFile places one
 * boot file as old, new, missing or torn, and ClassifySet folds a set's files into a single
 * verdict by a fixed precedence. ClassifyStaged marks each staged item as whole, partial or
 * missing, and StagedVerdict::Class and Text sum those items up. IsTempName picks out the leftover
 * names of a write-then-rename, and the Text methods turn each verdict into the report's words.
 */
#include "state_judge.h"

#include <map>

namespace writelog {

namespace {

std::string BaseName(const std::string &path)
{
    size_t i = path.rfind('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &name : names)
        out += (out.empty() ? "" : " ") + name;
    return out;
}

}  // namespace

const char *SetClassName(SetClass cls)
{
    switch (cls) {
    case SetClass::kOld: return "old";
    case SetClass::kNew: return "new";
    case SetClass::kMixed: return "mixed";
    case SetClass::kMissing: return "missing";
    case SetClass::kTorn: return "torn";
    case SetClass::kUnrepaired: return "unrepaired";
    }
    return "?";
}

std::string SetVerdict::Text() const
{
    std::string out = SetClassName(cls);
    if (cls == SetClass::kMixed)
        out += ", new: " + Joined(files);
    else if (!files.empty())
        out += ": " + Joined(files);
    if (!temps.empty())
        out += "; left: " + Joined(temps);
    return out;
}

FileClass ClassifyFile(const SetFile &file, const std::optional<std::string> &found)
{
    if (!found)
        return FileClass::kMissing;
    // New is tested before old, so a file whose old and new bytes are equal always counts as new.
    if (*found == file.newBytes)
        return FileClass::kNew;
    if (*found == file.oldBytes)
        return FileClass::kOld;
    return FileClass::kTorn;
}

SetVerdict ClassifySet(const std::vector<SetFile> &files, const std::vector<std::optional<std::string>> &found)
{
    // A class that no file fell into reads as an empty vector below, because operator[] creates
    // its entry on first use.
    std::map<FileClass, std::vector<std::string>> byClass;
    for (size_t i = 0; i < files.size(); i++) {
        // When found is shorter than files, the files without an entry count as missing.
        const std::optional<std::string> none;
        byClass[ClassifyFile(files[i], i < found.size() ? found[i] : none)].push_back(BaseName(files[i].path));
    }
    SetVerdict verdict;
    // Torn takes precedence over missing, and missing over old and new. With one file torn and one
    // missing, the verdict is torn and names only the torn file. An empty set has no new file and
    // so comes out old.
    if (!byClass[FileClass::kTorn].empty()) {
        verdict.cls = SetClass::kTorn;
        verdict.files = byClass[FileClass::kTorn];
    } else if (!byClass[FileClass::kMissing].empty()) {
        verdict.cls = SetClass::kMissing;
        verdict.files = byClass[FileClass::kMissing];
    } else if (byClass[FileClass::kNew].empty()) {
        verdict.cls = SetClass::kOld;
    } else if (byClass[FileClass::kOld].empty()) {
        verdict.cls = SetClass::kNew;
    } else {
        verdict.cls = SetClass::kMixed;
        verdict.files = byClass[FileClass::kNew];
    }
    return verdict;
}

bool IsTempName(const std::string &baseName)
{
    // The search for ".new" starts past the leading dot. ".zImage.new" (11 bytes, ".new" at 7) is
    // a temporary name, and so is ".zImage.new.1". "zImage.new" is not, since it has no leading
    // dot, and neither is ".anew".
    return baseName.size() > 5 && baseName[0] == '.' && baseName.find(".new", 1) != std::string::npos;
}

const char *StagedClassName(StagedClass cls)
{
    switch (cls) {
    case StagedClass::kWhole: return "whole";
    case StagedClass::kPartial: return "partial";
    case StagedClass::kMissing: return "missing";
    }
    return "?";
}

StagedClass StagedVerdict::Class() const
{
    bool fMissing = false;
    // The first partial item decides at once; a missing one is only noted. No items at all gives
    // whole.
    for (const auto *items : {&archives, &patchCopy}) {
        for (const StagedItem &item : *items) {
            if (item.cls == StagedClass::kPartial)
                return StagedClass::kPartial;
            fMissing = fMissing || item.cls == StagedClass::kMissing;
        }
    }
    return fMissing ? StagedClass::kMissing : StagedClass::kWhole;
}

std::string StagedVerdict::Text() const
{
    std::string out;
    // Each archive that is not whole is named on its own. The patch copy's files are grouped below
    // by class, with a count.
    for (const StagedItem &item : archives) {
        if (item.cls != StagedClass::kWhole)
            out += (out.empty() ? "" : ", ") + item.name + " " + StagedClassName(item.cls);
    }
    for (StagedClass cls : {StagedClass::kPartial, StagedClass::kMissing}) {
        std::vector<std::string> names;
        for (const StagedItem &item : patchCopy) {
            if (item.cls == cls)
                names.push_back(item.name);
        }
        if (!names.empty()) {
            out += (out.empty() ? "" : ", ") + std::string(".qira/patch: ") + std::to_string(names.size()) + " " +
                   StagedClassName(cls) + " (" + Joined(names) + ")";
        }
    }
    return out.empty() ? "whole" : out;
}

StagedClass ClassifyStaged(const std::string &want, const std::optional<std::string> &found)
{
    if (!found)
        return StagedClass::kMissing;
    return *found == want ? StagedClass::kWhole : StagedClass::kPartial;
}

}  // namespace writelog
