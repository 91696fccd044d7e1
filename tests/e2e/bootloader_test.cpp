// The boot-loader upgrade of the first boot partition, end to end in the
// simulated appliance (qiraboot1 with GRUB_VERSION 3, the installed build
// 7000): the decision by build, versions and model, the files written, the
// verification before the partition's GRUB_VER moves on, the attempts and
// their end, and the special update of a group update.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "bed.h"
#include "bootloader_bios_util.h"

namespace bootloader_test {

using namespace bed;
using namespace bootloader_bios;

namespace {

const std::string kLoaderBytes = "new boot loader: " + std::string(1500, 'L') + "\n";
const std::string kGrubVer3 = "GRUB_VERSION=\"3\"\n";  // what the bed's qiraboot1 holds
const std::string kGrubVer4 = "GRUB_VERSION=\"4\"\n";
const std::string kLoaderLine = ChecksumEntry(kLoader, kLoaderBytes);
const char kBootLoaderTmp[] = "/tmp/checksum.qira.boot1";

// The default patch with the boot loader at `version`; its checksum file has
// the boot loader's line.
Patch LoaderPatch(const std::string &version = "4")
{
    Patch p;
    p.File(kLoader, kLoaderBytes).File("GRUB_VER", "GRUB_VERSION=\"" + version + "\"\n");
    return p;
}

Keys BuildNumber(const std::string &build)
{
    return With(DefaultSystemVersion(), "buildnumber", build);
}

// qiraboot1 after the boot loader was written: the boot loader, its line
// alone as the checksum file, the patch's GRUB_VER.
Tree Updated(Tree tree, const std::string &grubVer = kGrubVer4)
{
    tree["EFI/boot/" + std::string(kLoader)] = kLoaderBytes;
    tree["EFI/boot/checksum.qira"] = kLoaderLine;
    tree["GRUB_VER"] = grubVer;
    return tree;
}

// A run that ended with code 21 through the end with rollback: the second
// boot partition as it was, the backup directory gone, the BIOS step not run.
void ExpectRolledBack(Appliance &app, const Result &r, const Tree &boot2Before)
{
    EXPECT_EQ(r.status, 21) << r.Describe();
    EXPECT_EQ(LastOf(r, 'P'), "P:-21") << r.Describe();
    EXPECT_EQ(r.progress.back(), "P:-21") << r.Describe();
    EXPECT_EQ(app.FilesOnDevice("qiraboot2"), boot2Before);
    EXPECT_FALSE(app.Exists("/volume1/qirab@ckup"));
    EXPECT_TRUE(r.ArgsOf(kBiosTool).empty()) << r.Describe();
}

const Lines kPassed = {"3 ==== Finish flash update ===="};

// Runs the updater on the default patch with the boot loader and checks
// that it succeeds, leaving what every run leaves; *pBoot1 gets qiraboot1's
// files from before the run.
Result RunWithLoader(Appliance &app, Tree *pBoot1)
{
    LoaderPatch().Build(app);
    *pBoot1 = app.FilesOnDevice("qiraboot1");
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(LastOf(r, 'P'), "P:100");
    return r;
}

}  // namespace

TEST(BootLoader, NewerOneIsWrittenVerifiedAndOnlyThenGivenItsVersion)
{
    Appliance app;
    Tree before;
    Result r = RunWithLoader(app, &before);
    EXPECT_EQ(r.progress.back(), "R:0");
    EXPECT_EQ(app.FilesOnDevice("qiraboot1"), Updated(before));
    EXPECT_EQ(Owned(r, Step::kBootLoader), kPassed);
    // The boot loader's line stays in /tmp.
    EXPECT_EQ(app.Read(kBootLoaderTmp), kLoaderLine);
}

TEST(BootLoader, BuildAndVersionsDecide)
{
    enum Outcome {
        kUntouched,
        kVersionOnly,
        kUpdated
    };
    struct Case {
        const char *what;
        const char *partition;  // the partition's GRUB_VER; null: none
        const char *build;
        Outcome outcome;
        Lines owned;  // before kPassed
    };
    const std::string kNoPartVersion = "3 GRUB version file /tmp/bootmnt/GRUB_VER does not exist";
    const std::vector<Case> cases = {
        {"the same version", "GRUB_VERSION=4\n", "7000", kUntouched, {}},
        {"a newer version", "GRUB_VERSION=\"5\"\n", "7000", kUntouched, {}},
        {"no GRUB_VER on the partition", nullptr, "7000", kVersionOnly, {kNoPartVersion}},
        {"version 0", "GRUB_VERSION=0\n", "7000", kUntouched, {}},
        {"version 100", "GRUB_VERSION=100\n", "7000", kUntouched, {}},
        {"no key", "OTHER=1\n", "7000", kUntouched, {}},
        {"version 0, build 5000", "GRUB_VERSION=0\n", "5000", kUpdated, {}},
        {"version 100, build 5000", "GRUB_VERSION=100\n", "5000", kUpdated, {}},
        {"the same version, build 5565", "GRUB_VERSION=4\n", "5565", kUpdated, {}},
        {"the same version, build 5566", "GRUB_VERSION=4\n", "5566", kUntouched, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app;
        app.SetSystemVersion(BuildNumber(c.build));
        if (c.partition)
            app.WriteOnDevice("qiraboot1", "GRUB_VER", c.partition);
        else
            app.RemoveOnDevice("qiraboot1", "GRUB_VER");
        Tree before;
        Result r = RunWithLoader(app, &before);
        Tree expected = before;
        if (c.outcome == kVersionOnly)
            expected["GRUB_VER"] = kGrubVer4;
        else if (c.outcome == kUpdated)
            expected = Updated(before);
        EXPECT_EQ(app.FilesOnDevice("qiraboot1"), expected);
        Lines owned = c.owned;
        owned.insert(owned.end(), kPassed.begin(), kPassed.end());
        EXPECT_EQ(Owned(r, Step::kBootLoader), owned) << r.Describe();
    }
}

TEST(BootLoader, ModelsThatNeverTakeItAndAnUnknownHardwareLeaveThePartitionAlone)
{
    struct Case {
        const char *hw;  // the kernel's text; null: no file
        std::string line;
    };
    const std::vector<Case> cases = {
        {"MX530+-j1\n", "3 This model MX530+ needs no factory upgrade"},
        {"KT40271zr+-j2\n", "3 This model KT40271zr+ needs no factory upgrade"},
        // Without "-j" the line end goes too: still the model.
        {"MX530+\n", "3 This model MX530+ needs no factory upgrade"},
        {nullptr, "3 Failed to get HW version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw ? c.hw : "no hardware version");
        Appliance app;
        if (c.hw)
            app.SetKernelFile("qira_hw_version", c.hw);
        else
            app.RemoveKernelFile("qira_hw_version");
        Tree before;
        Result r = RunWithLoader(app, &before);
        EXPECT_EQ(app.FilesOnDevice("qiraboot1"), before);
        EXPECT_EQ(Owned(r, Step::kBootLoader), (Lines{c.line, kPassed[0]})) << r.Describe();
    }
}

TEST(BootLoader, FiveFailedAttemptsEndWith21AndTheRollback)
{
    struct Case {
        const char *what;
        bool fLoader;      // the patch carries the boot loader
        bool fMountable;   // qiraboot1 holds a file system
        Lines perAttempt;  // the lines of each attempt before its retry notice
    };
    const std::vector<Case> cases = {
        {"no boot loader at build 5000",
         false,
         true,
         {"3 GRUB upgrade needed file QiraBootLoader.efi does not exist", "3 GRUB version file does not exist",
          "3 Failed to get checksum, Error[1]"}},
        {"qiraboot1 not mountable",
         true,
         false,
         {"3 Failed to mount factory partition", "3 Failed to mount factory partition"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options options;
        options.devices = DefaultDevices(false);
        if (!c.fMountable)
            options.devices[0].fstype = "";
        Appliance app(options);
        app.SetSystemVersion(BuildNumber("5000"));
        (c.fLoader ? LoaderPatch() : Patch()).Build(app);
        Tree boot2 = app.FilesOnDevice("qiraboot2");
        Result r = app.Run(RunOptions{});
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
        ExpectRolledBack(app, r, boot2);
        Lines expected;
        for (int i = 0; i < 5; i++) {
            expected.insert(expected.end(), c.perAttempt.begin(), c.perAttempt.end());
            expected.push_back("6 failed to update factory partition, retry " + std::to_string(i));
        }
        expected.push_back("3 fail to upgrade factory partition");
        expected.push_back("3 Failed to accomplish the update! (errno = 21)");
        EXPECT_EQ(Owned(r, Step::kBootLoader), expected) << r.Describe();
    }
}

TEST(BootLoader, UnverifiedOneNeverReadsAsDone)
{
    // The patch's line for the boot loader carries a wrong CRC.
    Patch base = LoaderPatch();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.qira", kLoader})
        entries.push_back({name, base.Get(name)});
    const std::string crc = std::to_string(Cksum(kLoaderBytes));
    const std::string badLine = std::to_string(Cksum(kLoaderBytes) ^ 1) + kLoaderLine.substr(crc.size());
    std::string text = ChecksumFile(entries);
    text.replace(text.find(kLoaderLine), kLoaderLine.size(), badLine);
    const std::string kFailed = "3 QIRAFactoryVerifyPatch(N): fail to verify checksum.";

    // -r leaves out the second boot partition's verification, not this one.
    const std::vector<std::vector<std::string>> options = {{}, {"-r", "/volume1"}, {"-g"}};
    for (const std::vector<std::string> &args : options) {
        const bool fGroup = args == std::vector<std::string>{"-g"};
        SCOPED_TRACE(args.empty() ? "no option" : args[0]);
        Appliance app;
        Patch(base).ChecksumText(text).Build(app);
        Tree boot2 = app.FilesOnDevice("qiraboot2");
        Tree boot1 = app.FilesOnDevice("qiraboot1");
        Result r = app.Run(args);
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
        EXPECT_EQ(r.status, 21) << r.Describe();
        EXPECT_EQ(r.progress.back(), "P:-21") << r.Describe();
        Lines expected;
        for (int i = 0; i < (fGroup ? 1 : 5); i++) {
            expected.push_back(kFailed);
            expected.push_back("3 failed to verify images, retry " + std::to_string(i));
        }
        if (!fGroup) {
            expected.push_back("3 fail to upgrade factory partition");
            ExpectRolledBack(app, r, boot2);
        }
        expected.push_back("3 Failed to accomplish the update! (errno = 21)");
        EXPECT_EQ(Owned(r, Step::kBootLoader), expected) << r.Describe();
        // What was written stays, but the partition's version does not move.
        Tree written = Updated(boot1, kGrubVer3);
        written["EFI/boot/checksum.qira"] = badLine;
        EXPECT_EQ(app.FilesOnDevice("qiraboot1"), written);
    }
}

TEST(BootLoader, LinkPlantedAtItsChecksumFileIsNotFollowed)
{
    Appliance app;
    app.Write("/etc.defaults/precious", "keep\n");
    app.Symlink("/etc.defaults/precious", kBootLoaderTmp);
    Tree before;
    Result r = RunWithLoader(app, &before);
    EXPECT_EQ(app.Read("/etc.defaults/precious"), "keep\n");
    struct stat st;
    ASSERT_EQ(lstat(app.Path(kBootLoaderTmp).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(app.Read(kBootLoaderTmp), kLoaderLine);
    EXPECT_EQ(app.FilesOnDevice("qiraboot1"), Updated(before));
}

TEST(BootLoader, SpecialUpdateOfAGroupUpdate)
{
    const std::string kMenu = "menu of the patch\n";
    struct Case {
        const char *what;
        bool fGroup, fMarker, fMenu;
        int status;
        // false: qiraboot1 holds no file system, on a model that never takes
        // the boot loader (so only the special update tries to mount it)
        bool fMountable = true;
    };
    const std::vector<Case> cases = {
        {"-g, marker and grub.conf", true, true, true, 0},
        {"-g, marker, no grub.conf", true, true, false, 21},
        {"marker without -g", false, true, true, 0},
        {"-g without marker", true, false, true, 0},
        {"-g, marker, qiraboot1 not mountable", true, true, true, 21, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options options;
        options.devices = DefaultDevices(false);
        if (!c.fMountable)
            options.devices[0].fstype = "";
        Appliance app(options);
        if (!c.fMountable)
            app.SetKernelFile("qira_hw_version", "MX530+-j1\n");
        Patch patch;
        if (c.fMarker)
            patch.Marker(".update_qiraboot1");
        if (c.fMenu)
            patch.File("grub.conf", kMenu);
        patch.Build(app);
        Tree before = c.fMountable ? app.FilesOnDevice("qiraboot1") : Tree{};
        Result r = app.Run(c.fGroup ? std::vector<std::string>{"-g"} : std::vector<std::string>{});
        EXPECT_EQ(app.Leftovers(r), Lines{}) << r.Describe();
        EXPECT_EQ(r.status, c.status) << r.Describe();
        Tree expected = before;
        Lines owned = {"3 GRUB upgrade needed file QiraBootLoader.efi does not exist",
                       c.fMountable ? "3 GRUB version file does not exist"
                                    : "3 This model MX530+ needs no factory upgrade"};
        if (c.fGroup && c.fMarker) {
            // rd.gz and zImage are copied in every attempt, grub.conf when there is one.
            expected["rd.gz"] = patch.Get("rd.gz");
            expected["zImage"] = patch.Get("zImage");
            if (c.fMenu)
                expected["EFI/boot/grub.conf"] = kMenu;
        }
        if (c.status == 0) {
            EXPECT_EQ(LastOf(r, 'P'), "P:100");
            owned.insert(owned.end(), kPassed.begin(), kPassed.end());
        } else {
            EXPECT_EQ(r.progress.back(), "P:-21");
            EXPECT_TRUE(r.ArgsOf(kBiosTool).empty()) << r.Describe();
            // Every failed attempt gets its retry notice, also one whose
            // mount failed.
            for (int i = 0; i < 5; i++) {
                owned.push_back(c.fMountable ? "3 Failed to update grub.conf on qiraboot1"
                                             : "3 Failed to mount factory partition");
                owned.push_back("6 failed to specially update factory partition, retry " + std::to_string(i));
            }
            owned.push_back("3 fail to specially upgrade factory partition");
            owned.push_back("3 Failed to accomplish the update! (errno = 21)");
        }
        if (c.fMountable) {
            EXPECT_EQ(app.FilesOnDevice("qiraboot1"), expected);
        }
        EXPECT_EQ(Owned(r, Step::kBootLoader), owned) << r.Describe();
    }
}

}  // namespace bootloader_test
