// Faults injected into the boot-partition update, one per run, in the
// simulated appliance: a partition that fills up, a file damaged between
// install and verification, each command of the stretch killed by a signal,
// and a second updater started while the first holds the boot lock. After
// each run the second boot partition holds either the complete new set,
// verified (exit status 0), or byte for byte the old set (the failure's exit
// status); nothing is left mounted and the boot lock is free. Each run
// prints one row of the fault table ("fault: ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bed.h"
#include "bootimg_util.h"

namespace bootimg_fault_test {

using namespace bed;
using namespace bootimg;

namespace {

// Where the run leaves the backup directory.
enum class Backup {
    kGone,  // removed by the run's end (success, rollback) or never made
    kKept,  // left by a plain end after the backup ran
};

struct Fault {
    std::string name;  // the test's name
    std::string what;  // the fault, for the table
    std::function<void(Options &)> options = nullptr;
    std::function<void(Appliance &, Patch &)> setup = nullptr;
    int code = 0;  // 0: the new set, verified; else the old set
    Backup backup = Backup::kGone;
};

// `tool` killed by `signal` at each of the calls `calls` (counted from 1,
// ascending), its default work at every other.
Fault Killed(const std::string &tool, const std::vector<int> &calls, const std::string &command, int code,
             Backup backup, const Outcome &kill = Outcome::Signal(SIGKILL))
{
    Fault f;
    std::string numbers;
    for (int n : calls)
        numbers += (numbers.empty() ? "" : " and ") + std::to_string(n);
    f.name = tool + "KilledAtCall" + (calls.size() > 1 ? "s" : "");
    for (int n : calls)
        f.name += std::to_string(n);
    f.what = tool + " killed at call" + (calls.size() > 1 ? "s " : " ") + numbers + " (" + command + ")";
    f.setup = [tool, calls, kill](Appliance &app, Patch &) {
        std::vector<Outcome> plan(size_t(calls.back()), Outcome::Run());
        for (int n : calls)
            plan[size_t(n - 1)] = kill;
        plan.push_back(Outcome::Run());
        app.Record(tool);
        app.Plan(tool, plan);
    };
    f.code = code;
    f.backup = backup;
    return f;
}

Fault Killed(const std::string &tool, int n, const std::string &command, int code, Backup backup)
{
    return Killed(tool, std::vector<int>{n}, command, code, backup);
}

// The partition's sync: damages the installed zImage in place (one byte,
// the size unchanged) on its first call, or on every call.
std::string DamagingSync(bool every_time)
{
    std::string damage = "printf X | dd of=/tmp/bootmnt/zImage bs=1 seek=100 conv=notrunc 2>/dev/null\n";
    if (every_time)
        return "#!/bin/sh\n" + damage;
    return "#!/bin/sh\n[ -e /tmp/damaged ] && exit 0\n: > /tmp/damaged\n" + damage;
}

std::vector<Fault> Faults()
{
    std::vector<Fault> faults;
    Fault full;
    full.name = "PartitionFillsUpDuringTheInstall";
    full.what = "2 MB partition, 3 MB rd.gz: ENOSPC in the install";
    full.options = [](Options &o) {
        o.devices = DefaultDevices(false);
        for (Device &d : o.devices)
            if (d.name == kBoot2)
                d.size_mb = 2;
    };
    full.setup = [](Appliance &, Patch &p) { p.File("rd.gz", std::string(3 << 20, 'r')); };
    full.code = 16;
    full.backup = Backup::kKept;
    faults.push_back(full);

    for (bool every : {false, true}) {
        Fault f;
        f.name = every ? "ZImageDamagedBeforeEveryVerification" : "ZImageDamagedBeforeTheFirstVerification";
        f.what = every ? "zImage damaged on the partition before every verification"
                       : "zImage damaged on the partition before the first verification";
        f.setup = [every](Appliance &app, Patch &) { app.StandIn("/usr/bin/sync", DamagingSync(every)); };
        f.code = every ? 21 : 0;
        faults.push_back(f);
    }
    for (bool every : {false, true}) {
        Fault f;
        f.name = every ? "CksumReportsAWrongCrcEveryTime" : "CksumReportsAWrongCrcOnce";
        f.what = every ? "cksum prints a wrong CRC every time" : "cksum prints a wrong CRC once";
        f.setup = [every](Appliance &app, Patch &) {
            app.Plan("cksum", every ? std::vector<Outcome>{Outcome::Exit(0, "1 1 x\n")}
                                    : std::vector<Outcome>{Outcome::Exit(0, "1 1 x\n"), Outcome::Run()});
        };
        f.code = every ? 21 : 0;
        faults.push_back(f);
    }

    // The commands of a full pass over the default appliance, in order. An
    // install's copy to its temporary name that fails is made again in
    // place (the next call): only when both fail does the install.
    const char *const backups[] = {"zImage", "rd.gz", "grub_cksum.qira", "checksum.qira"};
    int n = 0;
    for (const char *file : backups)
        faults.push_back(Killed("cp", ++n, std::string("backup of ") + file, 15, Backup::kKept));
    for (const std::string &file : kPatchBootFiles) {
        ++n;
        faults.push_back(Killed("cp", {n, n + 1}, "install of " + file + ", then in place", 16, Backup::kKept));
    }
    ++n;
    faults.push_back(Killed("cp", {n, n + 1}, "copy of the merged checksum file, then in place", 16, Backup::kKept));
    faults.push_back(Killed("cp", 5, "install of zImage to its temporary name, copied in place", 0, Backup::kGone));
    Fault shell = Killed("cp", {5, 6}, "install of zImage with its shell, then in place", 16, Backup::kKept,
                         Outcome::SignalWithShell(SIGKILL));
    shell.name = "cpKilledWithItsShellAtCalls56";
    faults.push_back(shell);

    n = 0;
    for (const std::string &file : kPatchBootFiles)
        faults.push_back(Killed("grep", ++n, "checksum lines of " + file, 16, Backup::kKept));
    faults.push_back(Killed("sync", 1, "the install's sync", 16, Backup::kKept));
    n = 0;
    for (const std::string &file : kPatchBootFiles)
        faults.push_back(Killed("cksum", ++n, "verification of " + file, 0, Backup::kGone));

    faults.push_back(Killed("rm", 1, "emptying the backup directory", 15, Backup::kGone));
    n = 1;
    for (const char *file : {"hda1.tgz", "updater", "VERSION"})
        faults.push_back(
            Killed("rm", ++n, std::string("removal of ") + file + " from the partition", 16, Backup::kKept));
    // After a complete, verified update (call 5 empties the folder of the
    // copy for system migration): only the backup stays behind.
    faults.push_back(Killed("rm", 6, "removal of the backup directory after success", 0, Backup::kKept));
    faults.push_back(Killed("mkdir", 1, "making the backup directory", 15, Backup::kGone));
    return faults;
}

class FaultTest : public ::testing::TestWithParam<Fault> {};

void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.what;
}

std::string Row(const Fault &f, const Result &r, Appliance &app, const std::string &partition)
{
    char row[512];
    snprintf(row, sizeof row, "fault: %-62s | exit %3d | %-24s | backup %-4s | mounts %zu | semaphore %d | flag %s",
             f.what.c_str(), r.status, partition.c_str(), app.Exists(kBackupDir) ? "kept" : "gone",
             r.mounts_left.size(), app.BootLockValue(), app.KernelFile("qira_install_flag").c_str());
    return row;
}

}  // namespace

TEST_P(FaultTest, PartitionHoldsTheNewSetOrTheOldOneAndNothingIsHeld)
{
    const Fault &f = GetParam();
    Options o;
    if (f.options)
        f.options(o);
    Appliance app(o);
    Patch patch;
    if (f.setup)
        f.setup(app, patch);
    patch.Build(app);
    RunOptions ro;
    ro.timeout_s = 300;
    Result r = app.Run(ro);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.status, f.code) << r.Describe();

    Files now = app.FilesOnDevice(kBoot2);
    const std::string partition = now == NewBootSet(patch) ? "new set, verified"
                                  : now == OldBootSet()    ? "old set, byte for byte"
                                                           : "MIXED";
    if (f.code == 0)
        EXPECT_EQ(now, NewBootSet(patch));
    else
        EXPECT_EQ(now, OldBootSet());
    EXPECT_EQ(app.Exists(kBackupDir), f.backup == Backup::kKept);
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    printf("%s\n", Row(f, r, app, partition).c_str());
}

INSTANTIATE_TEST_SUITE_P(BootImage, FaultTest, ::testing::ValuesIn(Faults()),
                         [](const ::testing::TestParamInfo<Fault> &info) { return info.param.name; });

// A second updater, started while the first holds the boot lock, waits for
// it; both complete the update, one after the other.
TEST(BootLock, SecondUpdaterWaitsWhileTheFirstHoldsTheLock)
{
    Appliance app;
    // Each install holds the lock a while at its end.
    app.StandIn("/usr/bin/sync", "#!/bin/sh\nsleep 2\n");
    Patch patch;
    patch.Build(app);
    RunOptions first, second;
    first.timeout_s = second.timeout_s = 300;
    int most_waiting = 0;
    auto [r1, r2] = app.RunTogether(first, second, [&] {
        most_waiting = std::max(most_waiting, app.BootLockWaiting());
        return app.BootLockValue() == 0;
    });
    EXPECT_EQ(r1.status, 0) << r1.Describe();
    EXPECT_EQ(r2.status, 0) << r2.Describe() << r1.Describe();
    EXPECT_GE(most_waiting, 1) << "the second updater never waited for the lock";
    // Both logged their success.
    Lines log = r1.Log({.lines = true}), after = r2.Log({.lines = true});
    log.insert(log.end(), after.begin(), after.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), "Congratulations!! The update has been completed!!"), 2)
        << r1.Describe() << r2.Describe();
    EXPECT_EQ(app.FilesOnDevice(kBoot2), NewBootSet(patch));
    EXPECT_FALSE(app.Exists(kBackupDir));
    EXPECT_TRUE(r2.mounts_left.empty()) << r2.Describe();
    EXPECT_EQ(app.Leftovers(r1), Lines{}) << r1.Describe();
    printf("fault: %-62s | exit %d and %d | %s | backup %s | semaphore %d\n",
           "a second updater started while the first holds the boot lock", r1.status, r2.status,
           app.FilesOnDevice(kBoot2) == NewBootSet(patch) ? "new set, verified" : "MIXED",
           app.Exists(kBackupDir) ? "kept" : "gone", app.BootLockValue());
}

}  // namespace bootimg_fault_test
