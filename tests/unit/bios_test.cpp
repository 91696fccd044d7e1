// The BIOS upgrade in the private tree, with stand-ins for the flash tool,
// insmod and rmmod: what the tool's outcome records in the library's error
// state, a working directory that is gone or too long for the module paths,
// and device nodes that cannot be made. Every call ends with both modules
// unloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bios_tree.h"
#include "qlibc_err.h"
#include "updt_bios.h"

namespace bios_test {

using recorder::Outcome;
using Texts = BiosTree::Texts;

namespace {

const char kNoDriver[] = "Can't find correct isfl and lfdd driver, insert current isfl and lfdd";

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(BiosUpgrade, ToolStatusDecidesAndOnlyAFailedToolRecordsAnError)
{
    struct Case {
        const char *what;
        Outcome outcome;
        int ret;
    };
    const Case cases[] = {
        {"exit 0", Outcome::Exit(0), 0},      {"exit 5", Outcome::Exit(5), 0},
        {"exit 7", Outcome::Exit(7), 0},      {"exit 1", Outcome::Exit(1), -1},
        {"exit 255", Outcome::Exit(255), -1}, {"killed with its shell", Outcome::SignalWithShell(SIGKILL), -1},
    };
    BiosTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tree.Plan("H2OFFT-Lx64", {c.outcome});
        QLIBCErrSet(0, "none", 0);
        EXPECT_EQ(UPDTBiosUpgrade(), c.ret);
        EXPECT_EQ(tree.Calls(), kBiosToolRun);
        Texts log = tree.Log();
        if (&c == &cases[0]) {
            EXPECT_EQ(log.front(), kNoDriver);  // the first call copies the modules
        }
        if (c.ret == 0) {
            EXPECT_EQ(QLIBCErrGet(), 0);
        } else {
            EXPECT_EQ(log.back(), "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N failed!");
            EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC_FAILED);
            EXPECT_STREQ(QLIBCErrFileGet(), "updater.c");
        }
    }
}

TEST(BiosUpgrade, RemovedWorkingDirectoryFailsBeforeAnythingIsCopied)
{
    BiosTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    ASSERT_EQ(mkdir("/var/gone", 0755), 0);
    ASSERT_EQ(chdir("/var/gone"), 0);
    ASSERT_EQ(rmdir("/var/gone"), 0);
    EXPECT_EQ(UPDTBiosUpgrade(), -1);
    EXPECT_EQ(tree.Log(), (Texts{"fail to get current directory, errno=2"}));
    EXPECT_EQ(tree.Calls(), kBiosUnloadOnly);
    EXPECT_FALSE(Exists(BiosTree::kIsfl));
    EXPECT_FALSE(Exists(BiosTree::kLfdd));
}

TEST(BiosUpgrade, ModulePathThatWouldBeCutIsNeverCopied)
{
    BiosTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    tree.Record("/usr/bin/cp");
    // The working directory's length: with "/isfl_drv_x64.ko" the source
    // path takes 4095 bytes, the most its 4096-byte buffer holds, or one more.
    for (size_t length : {4079u, 4080u}) {
        SCOPED_TRACE(length);
        unlink(BiosTree::kIsfl);
        unlink(BiosTree::kLfdd);
        std::string cwd = "/var/" + std::to_string(length);
        ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        while (cwd.size() < length) {
            std::string part(std::min<size_t>(200, length - cwd.size() - 1), 'd');
            ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
            ASSERT_EQ(chdir(part.c_str()), 0);
            cwd += "/" + part;
        }
        tree.Patch();
        const bool fFits = length == 4079;
        EXPECT_EQ(UPDTBiosUpgrade(), fFits ? 0 : -1);
        const Texts log = fFits ? Texts{kNoDriver} : Texts{kNoDriver, "driver module copy fail"};
        EXPECT_EQ(tree.Log(), log);
        Texts expected = kBiosToolRun;
        if (fFits)
            expected.insert(expected.begin(), {"cp [" + cwd + "/isfl_drv_x64.ko] [" + BiosTree::kIsfl + "]",
                                               "cp [" + cwd + "/lfdd_drv.ko] [" + BiosTree::kLfdd + "]"});
        else
            expected = kBiosUnloadOnly;
        EXPECT_EQ(tree.Calls(), expected);
        EXPECT_EQ(files::Read(BiosTree::kIsfl), fFits ? BiosTree::Module("isfl_drv_x64.ko") : "");
    }
}

TEST(BiosUpgrade, DeviceNodeThatCannotBeMadeStopsBeforeTheModulesAreLoaded)
{
    BiosTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    ASSERT_EQ(mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID, nullptr), 0) << strerror(errno);
    EXPECT_EQ(UPDTBiosUpgrade(), -1);
    EXPECT_EQ(tree.Log(), (Texts{kNoDriver, "fail to mknod /dev/mem, errno=30"}));
    EXPECT_EQ(tree.Calls(), kBiosUnloadOnly);
    EXPECT_EQ(files::Read(BiosTree::kIsfl), BiosTree::Module("isfl_drv_x64.ko"));
}

}  // namespace bios_test
