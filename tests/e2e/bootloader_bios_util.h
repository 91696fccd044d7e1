// What the end-to-end tests of the boot-loader steps and the BIOS step share:
// the log lines those steps own and the last progress value of a stage.
#ifndef TESTS_E2E_BOOTLOADER_BIOS_UTIL_H
#define TESTS_E2E_BOOTLOADER_BIOS_UTIL_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bed.h"

namespace bootloader_bios {

using Lines = std::vector<std::string>;
// The files of a device image (Appliance::FilesOnDevice).
using Tree = std::map<std::string, std::string>;

inline constexpr char kLoader[] = "QiraBootLoader.efi";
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
    "fail to get architecture type", "fail to get current directory",
    "Can't find correct isfl",       "driver module copy fail",
    "Bios upgrade needed file ",     "fail to mknod ",
    "insert module failed!",         "./H2OFFT-Lx64 ",
    "fail to upgrade BIOS"};
inline const std::vector<std::string_view> kEndStarts = {"==== Finish flash update ====",
                                                         "Failed to accomplish the update!"};

enum class Step {
    kBootLoader,
    kBios
};

// The run's log lines that one of those steps owns, with the ends, in order,
// each as "<priority> <text>", with the source lines written N
// ("QIRAFactoryVerifyPatch(N): ...").
inline Lines Owned(const bed::Result &r, Step step)
{
    const std::vector<std::string_view> &starts = step == Step::kBootLoader ? kBootLoaderStarts : kBiosStarts;
    Lines owned;
    for (const std::string &line : r.Log({.priority = true, .lines = true})) {
        std::string_view text = std::string_view(line).substr(line.find(' ') + 1);
        bool mine = false;
        for (const std::vector<std::string_view> *set : {&starts, &kEndStarts})
            for (std::string_view start : *set)
                mine = mine || text.starts_with(start);
        if (mine)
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

}  // namespace bootloader_bios

#endif
