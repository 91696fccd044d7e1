// What an exit status means and what the run left behind, as the README's
// "Reading an outcome" tells an operator.
#include "demo.h"

namespace demo {

namespace {

constexpr char kAnyStage = '*';
const char kUntouched[] = "untouched";
const char kNotMade[] = "not made";
const char kRolledBack[] = "removed, also any that an earlier run left";
const char kRemovedAfterSuccess[] = "removed (none is made with -g)";
const char kStagedAfterSuccess[] = "staged (none with -r or -g)";

// One way a run ends: its exit status, the stage of the progress file's last
// text, and a system-log message that tells it from the other ways with the
// same status and stage ("" for any). The first row that fits is the one.
struct EndRow {
    int status;
    char stage;
    const char *line;
    Outcome outcome;
};

const EndRow kEnds[] = {
    {0, 'R', "", {"nothing (the update has been completed)", "updated", kRemovedAfterSuccess, kStagedAfterSuccess}},
    {0, 'S', "", {"nothing (the update has been completed)", "updated", kRemovedAfterSuccess, kStagedAfterSuccess}},
    {255,
     'A',
     "",
     {"the command line: an unknown option, an option without its directory, or a directory that is not "
      "absolute or longer than 31 characters",
      kUntouched, kNotMade, kUntouched}},
    {1, 'A', "", {"the directory the updater was started in could not be opened", kUntouched, kNotMade, kUntouched}},
    {3, 'A', "", {"the patch directory could not be entered", kUntouched, kNotMade, kUntouched}},
    {21,
     'A',
     "",
     {"the first look at the second boot partition: it could not be mounted, or the removal of an old "
      "i211Tools.tgz could not be run",
      kUntouched, kNotMade, kUntouched}},
    {19,
     'P',
     "",
     {"the patch's boot-loader script could not be run, or the patch lacks zImage, rd.gz or grub_cksum.qira",
      "untouched (but for what the patch's script did)", kNotMade, kUntouched}},
    {15,
     'P',
     "",
     {"the backup of the second boot partition's files", kUntouched, "kept when it was partly made", kUntouched}},
    {16,
     'P',
     "",
     {"the install of the new boot files", "second: the old files put back (with -g, what was written stays)",
      "kept (none with -g)", kUntouched}},
    {21,
     'P',
     "fail to specially upgrade factory partition",
     {"-g: the kernel, ramdisk and boot menu could not be copied onto the first boot partition in five attempts",
      "second: the new files; first: what the attempts copied", "none (not made with -g)", kUntouched}},
    {21,
     'P',
     "fail to upgrade factory partition",
     {"the boot-loader upgrade of the first boot partition, in all five attempts",
      "second: the old files put back; first: as the attempts left it, its GRUB_VER not moved on", "removed",
      kRolledBack}},
    {21,
     'P',
     "fail to upgrade BIOS",
     {"the BIOS upgrade with the patch's flash tool",
      "second: the old files put back; first: keeps a boot loader written before", "removed", kRolledBack}},
    {21,
     'P',
     "failed to verify images, retry 4",
     {"the verification of the second boot partition, in all five attempts", "second: the old files put back",
      "removed", kRolledBack}},
    {21,
     'P',
     "fail to unlock boot partition",
     {"the boot lock or the mount of the second boot partition, before the backup or at the remount for a "
      "verification",
      "before the backup: untouched; at a remount: the new files, unverified", "at a remount: kept", kUntouched}},
    {21,
     'P',
     "failed to verify images, retry ",
     {"-g: a verification failed (a group update does not retry)", "the new files, unverified",
      "none (not made with -g)", kUntouched}},
    {26,
     'C',
     "",
     {"hda1.tgz could be neither moved nor decompressed into the upgrade directory",
      "second: the old files put back (untouched when the patch skips the flash block)", "removed",
      "removed, a partial one included"}},
    {2,
     kAnyStage,
     "",
     {"the return to the directory the updater was started in (its code replaces the step's own)",
      "as the end it replaced left them", "as the end it replaced left it", "as the end it replaced left them"}},
};

// The analysis ends the run in stage A before anything is changed.
struct Refusal {
    int status;
    const char *why;
};

const Refusal kRefusals[] = {
    {5, "network install: the system partition on the disk could not be mounted at /tmpRoot"},
    {6, "the installed system's version (/etc.defaults/VERSION) is unreadable or implausible"},
    {7, "the patch's VERSION is missing, empty, unreadable or implausible"},
    {8, "the installed system's model (unique in /etc.defaults/qirainfo.conf) is unreadable"},
    {9, "the patch's VERSION names no model (unique)"},
    {10, "the patch's build is not newer than the installed system's (a network install accepts the same build "
         "and checks the system on the disk too)"},
    {12, "the patch is for another model"},
    {13, "a major version of 1 or less (installed system, patch, or the system on the disk)"},
    {16, "no room: the system partition for the unpacked main archive, or in a network install a volume for "
         "twice the packages (the message file says which)"},
    {20, "the installed system is older than 5.0 (the message file names the version to install first)"},
};

bool Logged(const std::vector<std::string> &log, const char *line)
{
    for (const std::string &l : log)
        if (l.starts_with(line))
            return true;
    return false;
}

}  // namespace

Outcome Explain(int status, std::optional<Progress> last, const std::vector<std::string> &log)
{
    const char stage = last ? last->stage : '?';
    Outcome o;
    bool found = false;
    if (stage == 'A') {
        for (const Refusal &r : kRefusals) {
            if (r.status == status) {
                o = {std::string("the analysis refused the patch: ") + r.why, kUntouched, kNotMade, kUntouched};
                found = true;
            }
        }
    }
    for (const EndRow &row : kEnds) {
        if (found)
            break;
        if (row.status == status && (row.stage == stage || row.stage == kAnyStage) &&
            (*row.line == '\0' || Logged(log, row.line))) {
            o = row.outcome;
            found = true;
        }
    }
    if (!found)
        o.failed = "exit status " + std::to_string(status) + " is none of the run's codes";
    if (Logged(log, "fail to rollback flash (mount)")) {
        o.boot = "second: the new files stay";
        o.backup = "kept";
        o.staged = "kept";
        o.note = "the rollback could not mount the second boot partition, so it changed nothing";
    } else if (Logged(log, "fail to rollback flash (restore)"))
        o.note = "the rollback could not put every file back (see the \"Restoring\" lines)";
    return o;
}

}  // namespace demo
