// The private tree for unit tests of the NAND and flash-partition operations
// (private_tree.h): the appliance's cksum and NAND tools as recording
// stand-ins, mount and umount stand-ins that do nothing and exit 0 unless
// planned otherwise, and a FIFO at the progress file so that every value
// written is seen in order. The log is compared with every source line
// written N.
//
//   FlashTree tree;
//   ASSERT_NO_FATAL_FAILURE(tree.Enter());
//   tree.Plan("nandwrite", {recorder::Outcome::Exit(1)});
//   ... the code runs the tools ...
//   EXPECT_EQ(tree.Calls({"nandwrite"}), (Texts{"nandwrite [-p] [/dev/mtd3] [zImage]"}));
//   EXPECT_EQ(tree.Progress(), (Texts{"P:10", "P:30"}));
#ifndef TESTS_UNIT_FLASH_TREE_H
#define TESTS_UNIT_FLASH_TREE_H

#include "private_tree.h"

class FlashTree : public PrivateTree {
public:
    void Enter()
    {
        PrivateTree::Enter({.stand_ins = {"/usr/bin/mount", "/usr/bin/umount"},
                            .cksum = true,
                            .nand = true,
                            .progress = true,
                            .log = {.lines = true}});
    }
};

#endif
