// The private tree for unit tests of the boot-file operations
// (private_tree.h): the partition's files in /tmp/bootmnt (a plain directory:
// these operations work on paths only; the run's mounts are tested end to
// end), the patch in /volume1/upd@te (the working directory), the backup in
// /volume1/qirab@ckup, an installed system, the appliance's cksum, the real
// cp, grep, rm and sync, and the shell's command texts seen through a
// recorder; the working table set up.
//
//   BootImgTree tree;
//   ASSERT_NO_FATAL_FAILURE(tree.Enter());
//   tree.InitPatch();
//   EXPECT_EQ(UPDTInstallBootImages(grgPatchInfo, gnPatchInfo, 0), 0);
#ifndef TESTS_UNIT_BOOTIMG_TREE_H
#define TESTS_UNIT_BOOTIMG_TREE_H

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

#include "files.h"
#include "private_tree.h"
#include "updt_bootimg.h"
#include "updt_run.h"

class BootImgTree : public PrivateTree {
public:
    using Files = std::map<std::string, std::string>;

    static inline const std::string kMnt = "/tmp/bootmnt";
    static inline const std::string kPatch = "/volume1/upd@te";
    static inline const std::string kBackup = "/volume1/qirab@ckup";

    // The partition's files before the install.
    static inline const Files kOldSet = {{"zImage", "old kernel\n"},
                                         {"rd.gz", "old ramdisk\n"},
                                         {"grub_cksum.qira", "old grub sums\n"},
                                         {"checksum.qira", "old sums\n"}};

    // Enters the tree; the set-up's calls, commands and lines are forgotten.
    void Enter()
    {
        ASSERT_NO_FATAL_FAILURE(PrivateTree::Enter({.recorded = {"/usr/bin/sh"}, .cksum = true}));
        WriteTree();
        ASSERT_EQ(chdir(kPatch.c_str()), 0);
        snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", "/volume1");
        snprintf(gszPatchDir, sizeof(gszPatchDir), "%s", kPatch.c_str());
        gfEmmcBoot = 0;
        UPDTBootPatchInfoSetup();
        Forget();
    }

    static void WriteFiles(const std::string &dir, const Files &files)
    {
        files::MkdirP(dir);
        for (const auto &[name, data] : files)
            files::Write(dir + "/" + name, data);
    }

    // The installed system, the patch and the partition's old files.
    static void WriteTree()
    {
        files::Write("/etc.defaults/qirainfo.conf", "unique=\"qira_x86_qn300\"\n");
        files::Write("/etc.defaults/VERSION",
                     "majorversion=\"5\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"7000\"\n");
        WriteFiles(kMnt, kOldSet);
        WriteFiles(kPatch, {{"zImage", "new kernel " + std::string(3000, 'k') + "\n"},
                            {"rd.gz", "new ramdisk\n"},
                            {"grub_cksum.qira", "new grub sums\n"},
                            {"VERSION", "unique=\"qira_x86_qn300\"\nmajorversion=\"5\"\nminorversion=\"1\"\n"
                                        "buildphase=\"0\"\nbuildnumber=\"7100\"\nextractsize=\"2048\"\n"
                                        "packageextractsize=\"0\"\nindexdbextractsize=\"0\"\n"
                                        "qirahdpackimgextractsize=\"0\"\n"},
                            {"checksum.qira", "1 11 zImage 12 13\n2 21 rd.gz 22 23\n3 31 grub_cksum.qira 32 33\n"
                                              "# Qiracksum 63 66 69\n"}});
    }

    // The working table's entry of a part.
    static PATCHINFO &Entry(const std::string &part)
    {
        for (int i = 0; i < gnPatchInfo; i++)
            if (part == grgPatchInfo[i].part)
                return grgPatchInfo[i];
        static PATCHINFO none{};
        ADD_FAILURE() << "no entry " << part;
        return none;
    }

    // Patch info for the tree as it is now.
    void InitPatch() { ASSERT_EQ(QIRABootInitPatch(grgPatchInfo, gnPatchInfo), 0) << ::testing::PrintToString(Log()); }
};

#endif
