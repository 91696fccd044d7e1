// The BIOS upgrade's choice of module builds by kernel release. This program
// is linked with -Wl,--wrap=uname: the release the upgrade reads is the one
// the test sets, or uname fails; with neither set, the real uname answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/utsname.h>

#include "bios_tree.h"
#include "updt_bios.h"

namespace bios_uname_test {

extern "C" int __real_uname(struct utsname *pName);

namespace {

std::optional<std::string> gRelease;
bool gFail = false;

}  // namespace

extern "C" int __wrap_uname(struct utsname *pName)
{
    if (gFail) {
        errno = EFAULT;
        return -1;
    }
    int ret = __real_uname(pName);
    if (ret == 0 && gRelease)
        snprintf(pName->release, sizeof(pName->release), "%s", gRelease->c_str());
    return ret;
}

namespace {

using Texts = BiosTree::Texts;

const char kNoDriver[] = "Can't find correct isfl and lfdd driver, insert current isfl and lfdd";

}  // namespace

TEST(BiosUpgradeEntry, ReleasesWith3240TakeTheirOwnBuildsUnderThePlainNames)
{
    struct Case {
        const char *release;
        bool f3240;
    };
    const Case cases[] = {
        {"3.2.40", true}, {"3.2.40-qira+", true}, {"x3.2.40", true},
        {"3.2.4", false}, {"3.2.41", false},      {"4.4.59+", false},
    };
    BiosTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release);
        unlink(BiosTree::kIsfl);
        unlink(BiosTree::kLfdd);
        gRelease = c.release;
        EXPECT_EQ(UPDTBiosUpgradeEntry(), 0);
        EXPECT_EQ(tree.Log(), c.f3240 ? Texts{} : Texts{kNoDriver});
        const char *suffix = c.f3240 ? "_3_2_40.ko" : ".ko";
        EXPECT_EQ(files::Read(BiosTree::kIsfl), BiosTree::Module(std::string("isfl_drv_x64") + suffix));
        EXPECT_EQ(files::Read(BiosTree::kLfdd), BiosTree::Module(std::string("lfdd_drv") + suffix));
        EXPECT_EQ(tree.Calls(), kBiosToolRun);
    }
}

TEST(BiosUpgradeEntry, NoKernelIdentificationFailsAndStillUnloads)
{
    BiosTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    gFail = true;
    EXPECT_EQ(UPDTBiosUpgradeEntry(), -1);
    gFail = false;
    EXPECT_EQ(tree.Log(), (Texts{"fail to get architecture type"}));
    EXPECT_EQ(tree.Calls(), kBiosUnloadOnly);
    EXPECT_EQ(files::Read(BiosTree::kIsfl), "");
}

}  // namespace bios_uname_test
