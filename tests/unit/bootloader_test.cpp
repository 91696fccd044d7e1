// The boot-loader upgrade in the private tree: the verification of the
// mounted first boot partition by mask, against the test bed's cksum; and
// the replacement of the boot loader on an ext2 image of the test's own
// behind /dev/qiraboot1 (a loop device), with recorders in front of grep and
// cp, each of which can fail or be killed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cksum_stand_in.h"
#include "files.h"
#include "loop_device.h"
#include "private_tree.h"
#include "qira_boot.h"
#include "qlibc_scoped.h"
#include "updt_bootloader.h"

namespace bootloader_test {

namespace {

using recorder::Outcome;
using Texts = std::vector<std::string>;

const std::string kMnt = QIRA_BOOT_MOUNT_POINT;
const std::string kEfi = kMnt + "/EFI/boot";

// Device sources mounted on the boot mount point.
Texts MountedAtBootMount()
{
    Texts out;
    std::ifstream in("/proc/self/mounts");
    std::string dev, at, rest;
    while (in >> dev >> at && std::getline(in, rest))
        if (at == kMnt)
            out.push_back(dev);
    return out;
}

}  // namespace

// ---- the verification --------------------------------------------------------

// The mount point as the run leaves it mounted: "kernel" at the top and
// "loader" in EFI/boot/, each directory with a checksum file of its own.
class FactoryVerifyTest : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter({.cksum = true, .log = {.lines = true}}));
        files::MkdirP(kEfi);
        Describe(kMnt, "kernel", "the kernel's bytes\n");
        Describe(kEfi, "loader", "the boot loader's bytes\n");
        Verified();  // not the runs of Describe
    }

    // Writes `name` in `dir` and a checksum file of its one line: the CRC and
    // size that cksum prints, and a sample of four bytes at position 0.
    static void Describe(const std::string &dir, const std::string &name, const std::string &data)
    {
        std::string path = dir + "/" + name;
        files::Replace(path, data);
        std::string line = cksum_stand_in::EntryLine(path, name);
        ASSERT_NE(line, "");
        files::Replace(dir + "/checksum.qira", line);
    }

    // The names cksum was run on since the last call.
    Texts Verified()
    {
        Texts names;
        auto calls = cksum_stand_in::Calls();
        for (size_t i = seen_; i < calls.size(); i++)
            names.push_back(calls[i].back().substr(calls[i].back().rfind('/') + 1));
        seen_ = calls.size();
        return names;
    }

    size_t seen_ = 0;
};

TEST_F(FactoryVerifyTest, MaskSelectsTheDirectoriesAndEveryOneSelectedMustVerify)
{
    struct Case {
        int mask;
        bool fLoaderIntact, fKernelIntact;
        int ret;
        Texts verified;
    };
    const Texts kNone;
    const Case cases[] = {
        {0, true, true, -1, kNone},
        {1, true, false, 0, {"loader"}},
        {1, false, true, -1, {"loader"}},
        {2, false, true, 0, {"kernel"}},
        {2, true, false, -1, {"kernel"}},
        {3, true, true, 0, {"loader", "kernel"}},
        {3, false, true, -1, {"loader"}},
        {3, true, false, -1, {"loader", "kernel"}},
        {7, true, true, 0, {"loader", "kernel"}},
        {6, false, true, 0, {"kernel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << ", loader " << c.fLoaderIntact << ", kernel "
                                        << c.fKernelIntact);
        files::Replace(kEfi + "/loader", c.fLoaderIntact ? "the boot loader's bytes\n" : "the boot loader's BYTES\n");
        files::Replace(kMnt + "/kernel", c.fKernelIntact ? "the kernel's bytes\n" : "the kernel's BYTES\n");
        EXPECT_EQ(QIRAFactoryVerifyPatch(c.mask), c.ret);
        EXPECT_EQ(Verified(), c.verified);
        Texts expected;
        if (c.mask == 0)
            expected = {"QIRAFactoryVerifyPatch(N): invalid parameters."};
        else if (c.ret != 0)
            expected = {"QIRAFactoryVerifyPatch(N): fail to verify checksum."};
        EXPECT_EQ(Log(), expected);
    }
}

// ---- the replacement ---------------------------------------------------------

// /dev/qiraboot1 over an ext2 image holding GRUB_VER 3 and an old boot
// loader; the kernel files on a tmpfs over /proc/sys/kernel; the installed
// build 7000; the patch in the working directory with the boot loader at
// version 4; recorders in front of grep and cp.
class FactoryUpgradeTest : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter({.recorded = {"/usr/bin/grep", "/usr/bin/cp"}, .log = {.lines = true}}));
        ASSERT_EQ(mount("tmpfs", "/proc/sys/kernel", "tmpfs", MS_NOSUID, "mode=755"), 0) << strerror(errno);
        files::Replace("/proc/sys/kernel/qira_install_flag", "0");
        files::Replace("/proc/sys/kernel/qira_hw_version", "QN300-j1\n");
        files::Replace("/etc.defaults/VERSION", "buildnumber=\"7000\"\n");

        files::Replace("/var/img/boot1/GRUB_VER", "GRUB_VERSION=3\n");
        files::Replace("/var/img/boot1/EFI/boot/bootx64.efi", "old boot loader\n");
        {
            qlibc::UniqueFd fd(open("/var/img/boot1.img", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_TRUE(fd.Valid() && ftruncate(fd.Get(), 2 << 20) == 0);
        }
        ASSERT_EQ(system("/sbin/mke2fs -q -F -t ext2 -b 1024 -d /var/img/boot1 /var/img/boot1.img >/dev/null 2>&1"), 0);
        std::string err;
        ASSERT_TRUE(part1_.Attach("/var/img/boot1.img", QIRA_BOOT_PART1, &err)) << err;

        files::MkdirP("/var/patch");
        ASSERT_EQ(chdir("/var/patch"), 0);
        files::Replace("QiraBootLoader.efi", "new boot loader\n");
        files::Replace("GRUB_VER", "GRUB_VERSION=4\n");
    }

    // The files of the partition, read through the boot lock's own mount.
    std::string OnPartition(const std::string &path)
    {
        EXPECT_EQ(QIRABootPart1Mount(), 0);
        std::string data = files::Read(kMnt + "/" + path);
        QIRABootPart1Umount();
        return data;
    }

    // The names on the partition (its top and "EFI/boot/") that begin with a
    // dot, as temporary names do.
    Texts HiddenOnPartition()
    {
        Texts hidden;
        EXPECT_EQ(QIRABootPart1Mount(), 0);
        for (const std::string &dir : {kMnt, kEfi})
            for (const std::string &name : files::List(dir))
                if (name[0] == '.')
                    hidden.push_back(dir + "/" + name);
        QIRABootPart1Umount();
        return hidden;
    }

    // Nothing mounted, the lock free, the install flag down.
    void ExpectIdle()
    {
        EXPECT_EQ(MountedAtBootMount(), Texts{});
        int id = semget(QIRA_BOOT_SEM_KEY, 1, 0);
        EXPECT_GE(id, 0);
        EXPECT_EQ(semctl(id, 0, GETVAL), 1);
        EXPECT_EQ(files::Read("/proc/sys/kernel/qira_install_flag"), "0");
    }

    LoopDevice part1_;
};

TEST_F(FactoryUpgradeTest, FailedOrKilledGrepAndCopiesFailTheAttempt)
{
    const std::string kLine = "1234 16 QiraBootLoader.efi 20 400\n";
    const std::string kNoRoom = "no room for a second copy of [QiraBootLoader.efi] on [/tmp/bootmnt/EFI/boot]: "
                                "copied in place";
    // The copies through the temporary names, and the steps' own in place.
    const std::string kLoaderNew = "cp [-af] [QiraBootLoader.efi] [/tmp/bootmnt/EFI/boot/.QiraBootLoader.efi.new]";
    const std::string kLoaderInPlace = "cp [-af] [QiraBootLoader.efi] [/tmp/bootmnt/EFI/boot/]";
    const std::string kSumsNew = "cp [-af] [/tmp/checksum.qira.boot1] [/tmp/bootmnt/EFI/boot/.checksum.qira.new]";
    const std::string kSumsInPlace = "cp [-af] [/tmp/checksum.qira.boot1] [/tmp/bootmnt/EFI/boot/checksum.qira]";
    struct Case {
        const char *what;
        std::string checksum;  // the patch's checksum.qira
        std::vector<Outcome> grep, cp;
        int ret;
        Texts log;
        Texts copies;
    };
    const Case cases[] = {
        {"no line for the boot loader", "1 2 zImage 3 4\n", {}, {}, -1, {"Failed to get checksum, Error[1]"}, {}},
        {"grep killed", kLine, {Outcome::Signal(SIGKILL)}, {}, -1, {"Failed to get checksum, Error[137]"}, {}},
        {"boot loader copy fails",
         kLine,
         {},
         {Outcome::Exit(1)},
         -1,
         {kNoRoom, "Failed to update GRUB, Error[1]"},
         {kLoaderNew, kLoaderInPlace}},
        {"boot loader copy killed with its shell",
         kLine,
         {},
         {Outcome::SignalWithShell(SIGKILL)},
         -1,
         {kNoRoom, "Failed to update GRUB, Error[137]"},
         {kLoaderNew, kLoaderInPlace}},
        {"only the copy to the temporary name fails",
         kLine,
         {},
         {Outcome::Exit(1), Outcome::Run()},
         1,
         {kNoRoom},
         {kLoaderNew, kLoaderInPlace, kSumsNew}},
        {"checksum copy killed",
         kLine,
         {},
         {Outcome::Run(), Outcome::Signal(SIGTERM)},
         -1,
         {"no room for a second copy of [checksum.qira] on [/tmp/bootmnt/EFI/boot]: copied in place",
          "Failed to update checksum, Error[143]"},
         {kLoaderNew, kSumsNew, kSumsInPlace}},
        {"everything written", "1 2 zImage 3 4\n" + kLine, {}, {}, 1, {}, {kLoaderNew, kSumsNew}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        files::Replace("checksum.qira", c.checksum);
        Plan("grep", c.grep);
        Plan("cp", c.cp);
        Calls();
        EXPECT_EQ(UPDTFactoryUpgrade(), c.ret);
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(Calls({"cp"}), c.copies);
        ExpectIdle();
        Plan("cp", {});
        // The partition's version moves on only after a verification.
        EXPECT_EQ(OnPartition("GRUB_VER"), "GRUB_VERSION=3\n");
        if (c.ret == 1) {
            EXPECT_EQ(OnPartition("EFI/boot/QiraBootLoader.efi"), "new boot loader\n");
            EXPECT_EQ(OnPartition("EFI/boot/checksum.qira"), kLine);
            EXPECT_EQ(files::Read("/tmp/checksum.qira.boot1"), kLine);
        }
        // No temporary name stays behind, whatever failed.
        EXPECT_EQ(HiddenOnPartition(), Texts{});
        Forget();
    }
}

}  // namespace bootloader_test
