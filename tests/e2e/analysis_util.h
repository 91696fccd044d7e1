// What the end-to-end tests of the analysis and the disk check share: the log
// texts many of them expect, the running system they start from, and
// recorders in front of the root's own mount tools.
#ifndef TESTS_E2E_ANALYSIS_UTIL_H
#define TESTS_E2E_ANALYSIS_UTIL_H

#include <string>
#include <vector>

#include "bed.h"

namespace analysis {

using Lines_t = std::vector<std::string>;

// Log texts that many of these tests expect.
inline constexpr char kStart[] = "Start of the updater...";
inline constexpr char kNcq[] = "Disable NCQ done";
inline constexpr char kDiskUnreadable[] = "fail to read company in /tmpRoot//etc.defaults/qirainfo.conf";
inline constexpr char kSysVolumeSentence[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

inline const bed::Keys kSystemVersion = {
    {"majorversion", "5"}, {"minorversion", "0"}, {"buildphase", "GM"}, {"buildnumber", "7000"}};

// The one mkdir of a passing run after the analysis: the flash block's backup
// directory of the boot files.
inline const std::vector<std::string> kBackupMkdir = {"-p", "/volume1/qirab@ckup"};

// Recorders in front of the three tools the mount functions run.
inline void RecordMountTools(bed::Appliance &app)
{
    for (const char *tool : {"mkdir", "mount", "umount"})
        app.Record(tool);
}

// The message file that holds a sentence for the user.
inline std::string Extramsg(const std::string &sentence)
{
    return bed::KeyValueText({{"extramsg", sentence}});
}

}  // namespace analysis

#endif
