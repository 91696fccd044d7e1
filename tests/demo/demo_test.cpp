// The demo's scenarios, each run as the demo runs it: its exit status, the
// one fact it shows, and that the report a person reads says so; the reader
// of the progress file and the tables the report is made with.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "demo.h"

using namespace demo;

namespace {

using Lines = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The report's lines of one place of "What the run changed", from its
// heading to the next.
std::string PlaceOf(const std::string &report, const std::string &heading)
{
    size_t from = report.find("-- " + heading);
    if (from == std::string::npos)
        return "";
    size_t to = report.find("\n-- ", from + 1);
    size_t outcome = report.find("\n== ", from);
    return report.substr(from, std::min(to, outcome) - from);
}

// The paths whose bytes differ between two views of a place, or that only
// one of them has; the updater's own file, which the bed puts in the patch
// directory to run it, left out.
Lines Differences(const Files &before, const Files &after)
{
    Lines paths;
    for (const Change &c : Compare(before, after))
        if (c.mark != "as before" && c.path != "upd@te/updater")
            paths.push_back(c.path);
    return paths;
}

bool Logged(const bed::Result &r, const std::string &line)
{
    Lines log = r.Log();
    return std::find(log.begin(), log.end(), line) != log.end();
}

// What each scenario must show: its exit status, the progress file's last
// text, and its own fact, checked on the appliance and in the report.
struct Expected {
    int status;
    std::string last;  // "P:-21"
    std::function<void(const Shown &, const std::string &report)> fact;
};

const std::map<std::string, Expected> &Expectations()
{
    static const std::map<std::string, Expected> all = {
        {"success",
         {0, "R:0",
          [](const Shown &s, const std::string &report) {
              // Both boot partitions hold the patch's files, the archives are
              // staged and the backup is gone.
              bed::Appliance &app = *s.setting.app;
              EXPECT_EQ(s.after.boot2.at("zImage"), app.Read(s.setting.patch_dir + "/zImage"));
              EXPECT_EQ(s.after.boot1.at("EFI/boot/QiraBootLoader.efi"),
                        app.Read(s.setting.patch_dir + "/QiraBootLoader.efi"));
              EXPECT_EQ(s.after.boot1.at("GRUB_VER"), "GRUB_VERSION=\"4\"\n");
              EXPECT_TRUE(s.after.upgrade.count("QiraUpgrade.tar"));
              EXPECT_FALSE(s.after.upgrade.count("qirab@ckup/zImage"));
              EXPECT_TRUE(Contains(PlaceOf(report, "first boot partition"), "EFI/boot/QiraBootLoader.efi"));
              EXPECT_TRUE(Contains(PlaceOf(report, "first boot partition"), "  new\n"));
          }}},
        {"rollback",
         {21, "P:-21",
          [](const Shown &s, const std::string &report) {
              // Five verifications, then the old files back byte for byte.
              EXPECT_EQ(std::count(s.result.progress.begin(), s.result.progress.end(), "P:60"), 5);
              EXPECT_TRUE(Logged(s.result, "failed to verify images, retry 4"));
              EXPECT_EQ(Differences(s.before.boot2, s.after.boot2), Lines{});
              EXPECT_EQ(Differences(s.before.upgrade, s.after.upgrade), Lines{});
              EXPECT_TRUE(Contains(PlaceOf(report, "second boot partition"), "every file as before, byte for byte"));
              EXPECT_TRUE(Contains(report, "what failed:        the verification of the second boot partition"));
          }}},
        {"model",
         {12, "A:-12",
          [](const Shown &s, const std::string &report) {
              // Refused before anything was touched; no sentence for the user.
              EXPECT_TRUE(Logged(s.result, "Org Unique = [qira_x86_qn300], New Unique=[qira_x86_qn400]"));
              EXPECT_EQ(s.setting.app->MessageFile(), "");
              EXPECT_EQ(Differences(s.before.boot2, s.after.boot2), Lines{});
              EXPECT_EQ(Differences(s.before.boot1, s.after.boot1), Lines{});
              EXPECT_TRUE(Contains(report, "== Message for the user (/tmp/update.message)\n   (none)\n"));
              EXPECT_TRUE(Contains(report, "the patch is for another model"));
          }}},
        {"too-old",
         {20, "A:-20",
          [](const Shown &s, const std::string &report) {
              // The message file holds the sentence for the user.
              const std::string message = bed::KeyValueText({{"extramsg", "Please upgrade to VXO 4.3 first."}});
              EXPECT_EQ(s.setting.app->MessageFile(), message);
              EXPECT_TRUE(Contains(report, "== Message for the user (/tmp/update.message)\n   " + message));
          }}},
        {"small-volume",
         {0, "R:0",
          [](const Shown &s, const std::string &report) {
              // hda1.tgz moved unchanged, not decompressed.
              EXPECT_EQ(s.after.upgrade.at("QiraUpgrade.tar.gz"), s.before.upgrade.at("upd@te/hda1.tgz"));
              EXPECT_FALSE(s.after.upgrade.count("QiraUpgrade.tar"));
              EXPECT_TRUE(Logged(s.result, "Move hda1.tgz to QiraUpgrade.tar.gz"));
              EXPECT_TRUE(Contains(PlaceOf(report, "upgrade directory"), "moved from upd@te/hda1.tgz"));
          }}},
        {"small-volume-x",
         {26, "C:-26",
          [](const Shown &s, const std::string &report) {
              // The decompression ran out of room; nothing staged stays and
              // the boot partition has its old files.
              EXPECT_TRUE(Logged(s.result, "Decompress hda1.tgz to QiraUpgrade.tar"));
              EXPECT_EQ(Differences(s.before.upgrade, s.after.upgrade), Lines{});
              EXPECT_EQ(Differences(s.before.boot2, s.after.boot2), Lines{});
              EXPECT_TRUE(Contains(report, "staged archives:    removed, a partial one included"));
          }}},
        {"group",
         {0, "R:0",
          [](const Shown &s, const std::string &report) {
              // No analysis, nothing staged; the first boot partition gets the
              // kernel, the ramdisk and the boot menu.
              bed::Appliance &app = *s.setting.app;
              EXPECT_FALSE(Logged(s.result, "orgBuildNumber = 7000, newBuildNumber=7100"));
              for (const char *name : {"zImage", "rd.gz"})
                  EXPECT_EQ(s.after.boot1.at(name), app.Read(s.setting.patch_dir + "/" + name)) << name;
              EXPECT_EQ(s.after.boot1.at("EFI/boot/grub.conf"), "boot menu of the patch\n");
              EXPECT_EQ(Differences(s.before.upgrade, s.after.upgrade), Lines{});
              EXPECT_TRUE(Contains(PlaceOf(report, "first boot partition"), "EFI/boot/grub.conf"));
          }}},
    };
    return all;
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const Scenario &s : Scenarios())
        names.push_back(s.name);
    return names;
}

// The segments a live run wrote over each other, without the terminal's
// clear-to-end-of-line.
Lines LiveLines(const std::string &written)
{
    Lines lines;
    std::istringstream in(written);
    for (std::string segment; std::getline(in, segment, '\r');) {
        if (size_t clear = segment.find("\033[K"); clear != std::string::npos)
            segment.resize(clear);
        if (!segment.empty())
            lines.push_back(segment);
    }
    return lines;
}

class DemoScenario : public ::testing::TestWithParam<std::string> {};

}  // namespace

// Each scenario as the demo shows it. The successful update is watched live,
// as on a terminal, the others through the trail of every value.
TEST_P(DemoScenario, ShowsWhatItClaims)
{
    const Scenario *scenario = FindScenario(GetParam());
    ASSERT_NE(scenario, nullptr);
    auto expected = Expectations().find(scenario->name);
    ASSERT_NE(expected, Expectations().end()) << "no expectation for the scenario " << scenario->name;
    const bool live = scenario->name == "success";

    std::ostringstream out;
    PrintHeader(out, *scenario, live);
    std::ostringstream progress;
    Shown shown = RunScenario(*scenario, live ? &progress : nullptr);
    PrintReport(out, shown);
    const std::string report = out.str();
    const bed::Result &r = shown.result;

    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, expected->second.status) << r.Describe();
    EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
    EXPECT_TRUE(Contains(report, "exit status " + std::to_string(expected->second.status) + ", progress file \"" +
                                     expected->second.last + "\"\n"))
        << report;
    if (live) {
        // The reader saw the pause before the verification while it lasted,
        // and the final text last.
        Lines lines = LiveLines(progress.str());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
            return l.starts_with("P:60   [############--------]");
        })) << progress.str();
        EXPECT_TRUE(lines.back().starts_with("R:0    [####################] 100%  the update has been completed"))
            << lines.back();
        EXPECT_TRUE(progress.str().ends_with("\n"));
    } else {
        ASSERT_FALSE(r.progress.empty()) << r.Describe();
        EXPECT_EQ(r.progress.back(), expected->second.last) << r.Describe();
        EXPECT_TRUE(Contains(report, "\n   " + r.progress.back())) << report;
    }
    expected->second.fact(shown, report);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DemoScenario, ::testing::ValuesIn(Names()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(DemoProgress, ReadsTheFileAsTheUpdaterLeavesIt)
{
    char dir[] = "/tmp/demo-progress-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/update.progress";
    struct Case {
        const char *what;
        std::string bytes;
        std::optional<char> stage;
        int value = 0;
    };
    const std::vector<Case> cases = {
        {"a value", "P:60:      ", 'P', 60},
        // A shorter text written over a longer one leaves its tail.
        {"over a longer text",
         "C:0:      "
         "  ",
         'C', 0},
        {"a failure", "P:-21:      ", 'P', -21},
        {"empty", "", std::nullopt},
        {"no second colon", "P:60", std::nullopt},
        {"no value", "P::      ", std::nullopt},
        {"not a stage letter", "p:60:      ", std::nullopt},
        {"a value too long for any stage", "P:12345678901:", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        close(fd);
        std::optional<Progress> p = ReadProgressFile(path);
        ASSERT_EQ(p.has_value(), c.stage.has_value());
        if (p) {
            EXPECT_EQ(p->stage, *c.stage);
            EXPECT_EQ(p->value, c.value);
        }
    }
    // While the updater holds its exclusive lock, the reader does not wait:
    // it has nothing this time.
    {
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "A:0:      ", 10), 10);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        EXPECT_FALSE(ReadProgressFile(path).has_value());
        flock(fd, LOCK_UN);
        EXPECT_EQ(ReadProgressFile(path)->stage, 'A');
        close(fd);
    }
    // A link planted at the file is not followed.
    unlink(path.c_str());
    ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0);
    EXPECT_FALSE(ReadProgressFile(path).has_value());
    unlink(path.c_str());
    rmdir(dir);
}

TEST(DemoProgress, EveryValueTheRunWritesNamesAStep)
{
    // The values of a full pass, the polls of a decompression, the ends.
    std::vector<Progress> values = {{'A', 0},   {'A', 10}, {'P', 0},  {'P', 10},  {'P', 30}, {'P', 40},
                                    {'P', 60},  {'P', 70}, {'P', 80}, {'P', 100}, {'C', 0},  {'C', 70},
                                    {'C', 100}, {'R', 0},  {'S', 0},  {'A', -21}, {'C', -26}};
    for (int poll = 1; poll < 70; poll++)
        values.push_back({'C', poll});
    for (const Progress &p : values)
        EXPECT_NE(StepOf(p), "?") << p.stage << ":" << p.value;
    EXPECT_EQ(ProgressLine({'P', 30}), "P:30   [######--------------]  30%  backing up the boot files");
    EXPECT_EQ(ProgressLine({'C', 69}), "C:69   [#############-------]  69%  decompressing hda1.tgz");
    EXPECT_EQ(ProgressLine({'P', -21}), "P:-21  failed with exit status 21");
}

TEST(DemoChanges, MarksWhatChangedCameLeftOrMoved)
{
    const Files before = {{"same", "a"},           {"changed", "old"},      {"removed", "r"}, {"upd@te/hda1.tgz", "xz"},
                          {"upd@te/VERSION", "v"}, {"upd@te/packages", "p"}};
    const Files after = {{"same", "a"},
                         {"changed", "new"},
                         {"new", "n"},
                         {"QiraUpgrade.tar.gz", "xz"},
                         {"upd@te/VERSION", "v"},
                         {"upd@te/updater", "program"},
                         {"upd@te/packages", "other"}};
    std::vector<std::pair<std::string, std::string>> marks;
    for (const Change &c : Compare(before, after, "upd@te/"))
        marks.push_back({c.path, c.mark});
    // Under the quiet prefix only what left or changed is listed.
    EXPECT_EQ(marks,
              (std::vector<std::pair<std::string, std::string>>{{"QiraUpgrade.tar.gz", "moved from upd@te/hda1.tgz"},
                                                                {"changed", "changed"},
                                                                {"new", "new"},
                                                                {"removed", "removed"},
                                                                {"same", "as before"},
                                                                {"upd@te/hda1.tgz", "moved to QiraUpgrade.tar.gz"},
                                                                {"upd@te/packages", "changed"}}));
}

TEST(DemoOutcome, TheLogTellsApartTheEndsOfOneStatus)
{
    struct Case {
        const char *what;
        int status;
        Progress last;
        Lines log;
        std::string failed;  // the start of what failed
        std::string boot;
    };
    const Lines retries = {"failed to verify images, retry 0", "failed to verify images, retry 1",
                           "failed to verify images, retry 2", "failed to verify images, retry 3",
                           "failed to verify images, retry 4"};
    auto with = [](Lines lines, const std::string &line) {
        lines.push_back(line);
        return lines;
    };
    const std::vector<Case> cases = {
        {"five failed verifications", 21, {'P', -21}, retries, "the verification of the second", "second: the old"},
        {"one failed verification with -g", 21, {'P', -21}, {retries[0]}, "-g: a verification failed", "the new"},
        // The boot loader's attempts log the same retry lines.
        {"the boot loader's five attempts",
         21,
         {'P', -21},
         with(retries, "fail to upgrade factory partition"),
         "the boot-loader upgrade",
         "second: the old"},
        {"a remount after a failed verification",
         21,
         {'P', -21},
         with({retries[0]}, "fail to unlock boot partition"),
         "the boot lock or the mount",
         "before the backup"},
        {"the BIOS after a retried verification",
         21,
         {'P', -21},
         with({retries[0]}, "fail to upgrade BIOS"),
         "the BIOS upgrade",
         "second: the old"},
        {"the first look", 21, {'A', -21}, {"Failed to mount boot partition"}, "the first look", "untouched"},
        {"an invalid option", 255, {'A', -21}, {"updater: invalid option [?]"}, "the command line", "untouched"},
        {"a refusal of the analysis", 16, {'A', -16}, {}, "the analysis refused the patch: no room", "untouched"},
        {"a failed install", 16, {'P', -16}, {"failed to install images"}, "the install", "second: the old"},
        {"a rollback that cannot mount",
         26,
         {'C', -26},
         {"fail to rollback flash (mount)"},
         "hda1.tgz",
         "second: the new files stay"},
        {"no code of the run", 99, {'P', -99}, {}, "exit status 99 is none of the run's codes", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Explain(c.status, c.last, c.log);
        EXPECT_TRUE(o.failed.starts_with(c.failed)) << o.failed;
        EXPECT_TRUE(o.boot.starts_with(c.boot)) << o.boot;
    }
}
