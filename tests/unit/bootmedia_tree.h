// The private tree of the boot-media branches (the UBI branch of nand_test.cpp
// and the eMMC branch of bootmedia_test.cpp, each run through the choice of
// the medium): the boot volume is a prepared /tmp/bootmnt under mount and
// umount stand-ins (no UBI, no eMMC here), the raw NAND partitions are
// regular files at /dev/mtd3-5 that the NAND tools' stand-ins erase, write and
// dump, the patch is the working directory /volume1/upd@te and the backup goes
// to /volume1/qirab@ckup; the real cp, grep, dd and the checksum verifier do
// the rest. A table of BranchCase rows runs through a fixture derived from
// BranchTest:
//
//   class NandUbiBranch : public boot_media::BranchTest {};
//   TEST_P(NandUbiBranch, EndsWithItsCodeProgressCallsVolumeAndPartitions) { Check(); }
#ifndef TESTS_UNIT_BOOTMEDIA_TREE_H
#define TESTS_UNIT_BOOTMEDIA_TREE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unistd.h>

#include "files.h"
#include "flash_tree.h"
#include "qlibc_checksum.h"
#include "updt_bootimg.h"
#include "updt_bootmedia.h"
#include "updt_run.h"

namespace boot_media {

using recorder::Outcome;
using Texts = FlashTree::Texts;
using Files = std::map<std::string, std::string>;

inline const std::string kMnt = "/tmp/bootmnt";
inline const std::string kPatch = "/volume1/upd@te";
inline const std::string kBackup = "/volume1/qirab@ckup";
inline constexpr size_t kMtdSize = 4096;

inline const std::string kNewKernel = "new kernel " + std::string(1500, 'k') + "\n";  // 1512 bytes
inline const std::string kPatchVersion = "unique=\"qira_x86_qn300\"\nmajorversion=\"5\"\nminorversion=\"1\"\n"
                                         "buildphase=\"0\"\nbuildnumber=\"7100\"\nextractsize=\"2048\"\n"
                                         "packageextractsize=\"0\"\nindexdbextractsize=\"0\"\n"
                                         "qirahdpackimgextractsize=\"0\"\n";
inline const Files kOldVolume = {{"zImage", "old kernel\n"},
                                 {"rd.gz", "old ramdisk\n"},
                                 {"vender", "old vender\n"},
                                 {"grub_cksum.qira", "old grub sums\n"},
                                 {"checksum.qira", "old sums\n"}};
inline const Files kPatchFiles = {{"zImage", kNewKernel},
                                  {"rd.gz", "new ramdisk\n"},
                                  {"grub_cksum.qira", "new grub sums\n"},
                                  {"hda1.tgz", "new archive\n"},
                                  {"VERSION", kPatchVersion}};
// Stands for the patch's checksum lines of the files in Case::merged.
inline const std::string kMerged = "<merged>";

inline Files With(Files base, const Files &changes)
{
    for (const auto &[name, data] : changes)
        base[name] = data;
    return base;
}

inline Files Without(Files base, const std::string &name)
{
    base.erase(name);
    return base;
}

// A partition's bytes: an image written over an erased partition.
inline std::string Mtd(const std::string &image)
{
    return image + std::string(kMtdSize - image.size(), '\xff');
}

inline Texts Cat(std::initializer_list<Texts> parts)
{
    Texts all;
    for (const Texts &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The calls of the stand-ins that the branches run, as FlashTree writes them.
inline const std::set<std::string> kTools = {"mount", "umount", "flash_erase", "nandwrite", "nanddump"};
inline const Texts kUmount = {"umount [-f] [/tmp/bootmnt]"};

// The values up to and including `last`.
inline Texts Upto(const Texts &all, const std::string &last)
{
    Texts part;
    for (const std::string &v : all) {
        part.push_back(v);
        if (v == last)
            break;
    }
    return part;
}

inline constexpr char kScriptSkip[] =
    "QIRARedBootUpdCheckAndApply(N): Skip bootloader update, no uboot_do_upd.sh exists";
inline constexpr char kFinish[] = "==== Finish flash update ====";

// The volume after the UBI install, and the backup of the old one.
inline const Files kNewUbiVolume = With(kOldVolume, With(kPatchFiles, {{"checksum.qira", kMerged}}));
inline const Files kOldBackup = Without(kOldVolume, "vender");

inline const std::array<std::string, 3> kOldMtd = {"old kernel\n", "old ramdisk\n", "old vender\n"};

// The tree of one branch: the installed system, the patch with its checksum
// file, the old volume, the partitions; the working table and flags left
// for the case.
class BootMediaTree {
public:
    void Enter()
    {
        ASSERT_NO_FATAL_FAILURE(tree.Enter());
        files::Replace("/etc.defaults/VERSION",
                       "majorversion=\"5\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"7000\"\n");
        files::Replace("/etc.defaults/qirainfo.conf", "unique=\"qira_x86_qn300\"\n");
        for (const auto &[name, data] : kOldVolume)
            files::Replace(kMnt + "/" + name, data);
        for (int n = 3; n <= 5; n++)
            files::Replace("/dev/mtd" + std::to_string(n), Mtd(kOldMtd[n - 3]));
        files::MkdirP(kPatch);
        ASSERT_EQ(chdir(kPatch.c_str()), 0);
        for (const auto &[name, data] : kPatchFiles)
            AddToPatch(name, data);
        snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", "/volume1");
        snprintf(gszPatchDir, sizeof(gszPatchDir), "%s", kPatch.c_str());
        gnPatchInfo = 0;
        gnEmmcPatchInfo = 0;
    }

    // A file of the patch with its line in the patch's checksum file.
    void AddToPatch(const std::string &name, const std::string &data)
    {
        files::Replace(name, data);
        const std::string crc = Word(name);
        int size = 0, sum = 0;
        ASSERT_EQ(ChecksumSampleGet(name.c_str(), int(data.size()), &size, &sum), 0);
        lines_[name] = crc + " " + std::to_string(size) + " " + name + " " + std::to_string(data.size()) + " " +
                       std::to_string(sum) + "\n";
        WriteChecksumFile();
    }
    // The patch's checksum file without the file's line, or with a CRC
    // that does not match it.
    void DropLine(const std::string &name)
    {
        lines_.erase(name);
        WriteChecksumFile();
    }
    void BreakLine(const std::string &name)
    {
        lines_[name] = "1" + lines_[name].substr(lines_[name].find(' '));
        WriteChecksumFile();
    }

    // The patch's lines of these files, in this order.
    std::string Merged(const Texts &names) const
    {
        std::string text;
        for (const std::string &n : names)
            text += lines_.at(n);
        return text;
    }

    FlashTree tree;

private:
    // The CRC word the appliance's cksum prints for a file.
    static std::string Word(const std::string &path)
    {
        std::string cmd = "/usr/bin/cksum '" + path + "'";
        FILE *p = popen(cmd.c_str(), "r");
        char word[64] = "";
        if (p == nullptr || fscanf(p, "%63s", word) != 1)
            ADD_FAILURE() << "no CRC of " << path;
        if (p != nullptr)
            pclose(p);
        return word;
    }

    void WriteChecksumFile()
    {
        std::string text;
        for (const auto &[name, line] : lines_)
            text += line;
        files::Replace(QLIBC_CHECKSUM_FILE_NAME, text);
    }

    std::map<std::string, std::string> lines_;
};

// One run of the flash block without install-flag support.
struct BranchCase {
    const char *name;
    int fUbi, fEmmc, fGroup, fNoChecksum;
    std::function<void(BootMediaTree &)> spoil;  // before the run
    int code;
    Texts progress;
    Texts log;    // logged in this order, the last one last
    Texts calls;  // of mount, umount and the NAND tools
    Files volume;
    Texts merged;                    // the patch's files whose lines the volume's checksum file holds
    std::array<std::string, 3> mtd;  // /dev/mtd3-5, before their erased rest
    std::optional<Files> backup = std::nullopt;
    std::function<void()> check = nullptr;  // anything else after the run
};

inline void PrintTo(const BranchCase &c, std::ostream *os)
{
    *os << c.name;
}

// True when `want` were logged in this order.
inline bool LoggedInOrder(const Texts &log, const Texts &want)
{
    size_t next = 0;
    for (const std::string &line : log)
        if (next < want.size() && line == want[next])
            next++;
    return next == want.size();
}

// Runs the flash block without install-flag support in a fresh tree for
// each row.
class BranchTest : public ::testing::TestWithParam<BranchCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(t_.Enter()); }

    // The row's run and everything it expects.
    void Check()
    {
        const BranchCase &c = GetParam();
        gfUbiRootVolume = c.fUbi;
        gfEmmcBoot = c.fEmmc;
        gfGroupUpdate = c.fGroup;
        if (c.spoil) {
            ASSERT_NO_FATAL_FAILURE(c.spoil(t_));
        }
        t_.tree.Forget();

        EXPECT_EQ(UPDTBootMediaUpdate(c.fNoChecksum).code, c.code);
        EXPECT_EQ(t_.tree.Progress(), c.progress);
        const Texts log = t_.tree.Log();
        EXPECT_TRUE(LoggedInOrder(log, c.log)) << ::testing::PrintToString(log);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.log.back());
        EXPECT_EQ(t_.tree.Calls(kTools), c.calls);

        Files volume = c.volume;
        if (volume.contains("checksum.qira") && volume["checksum.qira"] == kMerged)
            volume["checksum.qira"] = t_.Merged(c.merged);
        EXPECT_EQ(files::RegularFiles(kMnt), volume);
        for (int n = 3; n <= 5; n++)
            EXPECT_EQ(files::Read("/dev/mtd" + std::to_string(n)), Mtd(c.mtd[size_t(n - 3)])) << "/dev/mtd" << n;
        if (c.backup) {
            EXPECT_EQ(files::RegularFiles(kBackup), *c.backup);
        }
        if (c.check) {
            c.check();
        }
    }

    BootMediaTree t_;
};

}  // namespace boot_media

#endif
