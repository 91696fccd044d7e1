// What the end-to-end tests of the boot-loader and BIOS steps share: the log
// lines those steps own, the files of a device image, and the state every
// run must leave behind.
#ifndef TESTS_E2E_FLASH_UTIL_H
#define TESTS_E2E_FLASH_UTIL_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/sem.h>
#include <vector>

#include "bed.h"
#include "files.h"

namespace flash {

using Lines = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

inline constexpr char kLoader[] = "QiraBootLoader.efi";
// The key of the boot lock's semaphore.
inline constexpr key_t kBootLockKey = 0x09335808;
inline constexpr char kToolCommand[] = "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N";

// The beginnings of the messages that the boot-loader steps log, those that
// the BIOS step logs, and those of the flash block's and the run's ends.
inline const std::vector<std::string_view> kBootLoaderStarts = {
    // the boot-loader upgrade and its verification
    "GRUB upgrade needed file ", "Failed to get HW version", "This model ", "Failed to get build number",
    "Failed to mount factory partition", "GRUB version file ", "new GRUB version file ",
    "Failed to get old GRUB version", "Failed to get checksum, ", "Failed to update GRUB, ",
    "Failed to update checksum, ", "QIRAFactoryVerifyPatch(", "failed to update factory partition, ",
    "failed to verify images, ", "fail to upgrade factory partition",
    // the special update
    "Failed to update ", "failed to specially update ", "fail to specially upgrade "};
inline const std::vector<std::string_view> kBiosStarts = {
    "fail to get architecture type", "fail to get current directory", "Can't find correct isfl",
    "driver module copy fail",       "Bios upgrade needed file ",     "fail to mknod ",
    "insert module failed!",         "./H2OFFT-Lx64 ",                "fail to upgrade BIOS"};
inline const std::vector<std::string_view> kEndStarts = {"==== Finish flash update ====",
                                                         "Failed to accomplish the update!"};

enum class Step { kBootLoader, kBios };

// The run's log lines that one of those steps owns, with the ends, in order,
// each as "<priority> <text>", and the step name's source line written "L"
// ("QIRAFactoryVerifyPatch(L): ...").
inline Lines Owned(const bed::Result &r, Step step)
{
    const std::vector<std::string_view> &starts = step == Step::kBootLoader ? kBootLoaderStarts : kBiosStarts;
    Lines owned;
    for (std::string line : r.Log(bed::LogForm{.priority = true})) {
        std::string_view text = std::string_view(line).substr(line.find(' ') + 1);
        bool mine = false;
        for (const std::vector<std::string_view> *set : {&starts, &kEndStarts})
            for (std::string_view start : *set)
                mine = mine || text.starts_with(start);
        if (!mine)
            continue;
        size_t open = line.find("QIRAFactoryVerifyPatch(");
        if (open != std::string::npos) {
            open += std::string_view("QIRAFactoryVerifyPatch(").size();
            line.replace(open, line.find(')', open) - open, "L");
        }
        owned.push_back(line);
    }
    return owned;
}

// The last progress value the run wrote with each stage letter, as "P:100".
inline std::string LastOf(const bed::Result &r, char stage)
{
    std::string last;
    for (const std::string &p : r.progress)
        if (!p.empty() && p[0] == stage)
            last = p;
    return last;
}

// Every regular file on a device's image (path -> bytes), lost+found aside.
inline Tree DeviceTree(bed::Appliance &app, std::string_view name)
{
    Tree tree;
    app.WithDevice(name, [&](const std::string &dir) {
        namespace fs = std::filesystem;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
            std::string rel = fs::relative(e.path(), dir).string();
            if (e.is_regular_file() && !rel.starts_with("lost+found"))
                tree[rel] = files::Read(e.path().string());
        }
    });
    return tree;
}

// What every run leaves: nothing mounted, the install flag down, the boot
// lock free (or never made).
inline void ExpectIdle(const bed::Appliance &app, const bed::Result &r)
{
    EXPECT_TRUE(r.exited) << r.Describe();
    EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
    EXPECT_EQ(app.KernelFile("qira_install_flag"), "0");
    int id = semget(kBootLockKey, 1, 0);
    if (id >= 0) {
        EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    }
}

}  // namespace flash

#endif
