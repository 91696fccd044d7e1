// The demo: named scenarios of an update in the simulated appliance, each
// told as a person sees it: the progress (live on a terminal), the system
// log, the update log, the message for the user, what the run changed on the
// boot partitions and in the upgrade directory, and what its exit status
// means. `demo` (demo_main.cpp) is the program; demo_test.cpp runs every
// scenario in CI.
#ifndef TESTS_DEMO_DEMO_H
#define TESTS_DEMO_DEMO_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bed.h"

namespace demo {

// ---- scenarios ------------------------------------------------------------------

// The appliance of one scenario, ready to run.
struct Setting {
    std::unique_ptr<bed::Appliance> app;
    // Volumes mounted over the root for the run (gone before the appliance).
    std::vector<std::unique_ptr<bed::TmpfsMount>> mounts;
    bed::RunOptions run;
    std::string upgrade_dir = "/volume1";
    std::string patch_dir = "/volume1/upd@te";
};

struct Scenario {
    std::string name;
    std::string title;  // one line, for --list
    std::string story;  // what is set up and what a person sees, in lines of up to 76 columns
    // Builds the patch and changes the default appliance (already in
    // Setting::app) as the scenario needs.
    std::function<void(Setting &)> prepare;
};

// Every scenario, the successful update first.
const std::vector<Scenario> &Scenarios();
// The scenario of that name; none when there is none.
const Scenario *FindScenario(std::string_view name);

// ---- what a run changed -------------------------------------------------------

using Files = std::map<std::string, std::string>;  // path -> bytes

// The three places the demo shows: the files of both boot partitions and of
// the upgrade directory (paths relative to each top).
struct View {
    Files boot2, boot1, upgrade;
};
View Look(bed::Appliance &app, const std::string &upgrade_dir);

// One line of a before-and-after table.
struct Change {
    std::string path;
    const std::string *before = nullptr;  // none: the file was not there
    const std::string *after = nullptr;
    std::string mark = {};  // "as before", "changed", "new", "removed", "moved to X", "moved from X"
};
// The files of one place before and after, in path order; a file that left
// and one that came with the same bytes are marked as moved. Files under
// `quiet` (a directory prefix such as "upd@te/") are listed only when they
// left or changed.
std::vector<Change> Compare(const Files &before, const Files &after, const std::string &quiet = "");

// ---- progress -----------------------------------------------------------------

// A progress text as the appliance's interface reads it: a stage letter and
// a value ("P:60:      " is P and 60).
struct Progress {
    char stage = '?';
    int value = 0;
};
std::optional<Progress> ParseProgress(std::string_view text);
// Reads the progress file the way a reader beside the updater does: under a
// shared lock taken without waiting, so that the writer's exclusive lock is
// never held up. None when the file is missing, empty or locked just then.
std::optional<Progress> ReadProgressFile(const std::string &path);
// The step a value stands for ("5 s pause, then verification" for P:60).
std::string StepOf(Progress p);
// "P:60   [############--------]  60%  5 s pause, then verification".
std::string ProgressLine(Progress p);

// ---- outcome --------------------------------------------------------------------

// What an exit status means, and what the run left behind.
struct Outcome {
    std::string failed;     // what failed, or the success
    std::string boot;       // the boot partitions
    std::string backup;     // the backup directory qirab@ckup
    std::string staged;     // the staged archives
    std::string note = {};  // what the rollback could not do; usually none
};
// From the exit status, the progress file's last text and the system log
// (messages without the updater's "updater.c:<line> " head).
Outcome Explain(int status, std::optional<Progress> last, const std::vector<std::string> &log);

// ---- a scenario's run -------------------------------------------------------------

struct Shown {
    Setting setting;
    View before, after;
    bed::Result result;
};

// Prepares and runs a scenario. Without `live` the progress file is the bed's
// FIFO and Result::progress holds every value written; with it the progress
// file is a regular file, polled while the run goes on, and each new line of
// its state is written to `live` over the last one (`width`: the terminal's
// columns, 0 for no limit).
Shown RunScenario(const Scenario &scenario, std::ostream *live = nullptr, size_t width = 0);
// What a person reads before the run: the scenario and the heading of the
// progress.
void PrintHeader(std::ostream &out, const Scenario &scenario, bool live);
// What a person reads after it: the progress trail (unless it was shown
// live), the system log, the update log, the message for the user, what the
// run changed, and what its exit status means.
void PrintReport(std::ostream &out, const Shown &shown);

}  // namespace demo

#endif
