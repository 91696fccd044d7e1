// The private tree for unit tests of the BIOS upgrade (private_tree.h): a
// patch directory with the flash tool's files, the working directory;
// stand-ins for the flash tool, insmod and rmmod, which exit 0 unless
// planned otherwise; an empty "/lib/modules".
//
//   BiosTree tree;
//   ASSERT_NO_FATAL_FAILURE(tree.Enter());
//   tree.Plan("H2OFFT-Lx64", {recorder::Outcome::Exit(1)});
//   EXPECT_EQ(UPDTBiosUpgrade(), -1);
//   EXPECT_EQ(tree.Calls(), (Texts{"rmmod [isfl_drv]", "rmmod [lfdd_drv]"}));
#ifndef TESTS_UNIT_BIOS_TREE_H
#define TESTS_UNIT_BIOS_TREE_H

#include <string>
#include <unistd.h>

#include "files.h"
#include "private_tree.h"

class BiosTree : public PrivateTree {
public:
    static constexpr char kPatchDir[] = "/var/patch";
    static constexpr char kIsfl[] = "/lib/modules/isfl_drv_x64.ko";
    static constexpr char kLfdd[] = "/lib/modules/lfdd_drv.ko";

    void Enter()
    {
        ASSERT_NO_FATAL_FAILURE(PrivateTree::Enter({.stand_ins = {"/usr/sbin/insmod", "/usr/sbin/rmmod"}}));
        files::MkdirP("/usr/lib/modules");
        files::MkdirP(kPatchDir);
        ASSERT_EQ(chdir(kPatchDir), 0);
        Patch();
    }

    // The flash tool's files in the working directory, by relative names
    // (the directory's own path may be longer than a path may be): each
    // module build with bytes of its own (Module), the tool a stand-in.
    void Patch()
    {
        files::Replace("platform.ini", "[Platform]\n");
        files::Replace("bios.ROM", "BIOS image\n");
        for (const char *name : {"isfl_drv_x64.ko", "lfdd_drv.ko", "isfl_drv_x64_3_2_40.ko", "lfdd_drv_3_2_40.ko"})
            files::Replace(name, Module(name));
        StandIn("H2OFFT-Lx64");
    }

    static std::string Module(const std::string &name) { return "module " + name + "\n"; }
};

// What a run of the tool that gets that far calls.
inline const BiosTree::Texts kBiosToolRun = {
    "insmod [/lib/modules/isfl_drv_x64.ko]", "insmod [/lib/modules/lfdd_drv.ko]",
    "H2OFFT-Lx64 [bios.ROM] [-BIOS] [-ALL] [-N]", "rmmod [isfl_drv]", "rmmod [lfdd_drv]"};
// The two unloads that end every call.
inline const BiosTree::Texts kBiosUnloadOnly = {"rmmod [isfl_drv]", "rmmod [lfdd_drv]"};

#endif
