// The system patch files in the order the appliance lists them, for the tests
// of the list itself and of the copy the updater makes from it.
#ifndef TESTS_SYSTEM_PATCH_FILES_H
#define TESTS_SYSTEM_PATCH_FILES_H

#include <string>
#include <vector>

inline const std::vector<std::string> kSystemPatchFiles = {
    "zImage",
    "rd.gz",
    "grub_cksum.qira",
    "updater",
    "VERSION",
    "bios.ROM",
    "checksum.qira",
    "platform.ini",
    "H2OFFT-Lx64",
    "isfl_drv_x64.ko",
    "lfdd_drv.ko",
    "isfl_drv_x64_3_2_40.ko",
    "lfdd_drv_3_2_40.ko",
    "QiraBootLoader.efi",
};

#endif
