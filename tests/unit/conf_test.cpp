// Platform flags from /etc.defaults/qirainfo.conf, two of them through the
// appliance's /bin/get_key_value (the stand-in of the test bed).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "qlibc_conf.h"
#include "qlibc_err.h"
#include "sandbox.h"
#include "syslog_capture.h"

namespace conf_test {

namespace {

const char kConf[] = "/etc.defaults/qirainfo.conf";
const char kGetKeyValue[] = "/bin/get_key_value";

std::string StandInText()
{
    auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "common" / "stand-ins" / "get_key_value";
    return files::Read(path.string());
}

void InstallProgram(const char *path, const std::string &text)
{
    files::Write(path, text);
    ASSERT_EQ(chmod(path, 0755), 0);
}

// The flags as one fresh process sees them.
struct Flags {
    int raid, ubifs, uart2, kelvarn, emmc;
    bool operator==(const Flags &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Flags &f)
{
    return os << "raid " << f.raid << " ubifs " << f.ubifs << " uart2 " << f.uart2 << " kelvarn " << f.kelvarn
              << " emmc " << f.emmc;
}

// Each cached flag is read once per process: ask in a new child.
Flags FreshFlags()
{
    int b = RunInChild([] {
        return QLIBCConfSupportRaid() | QLIBCConfSupportUbifsVolume() << 1 | QLIBCConfSupportUart2() << 2 |
               QLIBCConfIsKelvarn() << 3 | QLIBCConfKeyIsYes("support_emmc_boot") << 4;
    });
    if (b < 0 || b > 31)
        return {-1, -1, -1, -1, -1};
    return {b & 1, b >> 1 & 1, b >> 2 & 1, b >> 3 & 1, b >> 4 & 1};
}

// Every flag's key set to `value`.
std::string AllKeys(const std::string &value)
{
    std::string text;
    for (const char *key : {"supportraid", "support_ubifs_volume", "supportuart2", "kelvarn", "support_emmc_boot"})
        text += std::string(key) + "=" + value + "\n";
    return text;
}

class ConfFlags : public ::testing::Test {
protected:
    void SetUp() override
    {
        standIn_ = StandInText();
        ASSERT_FALSE(standIn_.empty()) << "stand-in get_key_value not found";
        std::string err;
        ASSERT_TRUE(sandbox::Enter(&err)) << err;
        InstallProgram(kGetKeyValue, standIn_);
    }

    std::string standIn_;  // read before the host's tree is out of reach
};

}  // namespace

TEST_F(ConfFlags, EachFlagHasItsOwnYesRule)
{
    struct Case {
        const char *name;
        std::string conf;  // null-like "-" for no file at all
        Flags want;
    };
    const Case cases[] = {
        {"no file", "-", {0, 0, 0, 0, 0}},
        {"empty file", "", {0, 0, 0, 0, 0}},
        {"yes", AllKeys("yes"), {1, 1, 1, 1, 1}},
        {"YES", AllKeys("YES"), {1, 1, 0, 1, 1}},
        {"Yes", AllKeys("Yes"), {1, 1, 0, 1, 1}},
        {"quoted yes", AllKeys("\"yes\""), {1, 1, 1, 1, 1}},
        {"spaced yes",
         " supportraid = yes \nsupport_ubifs_volume\t=\tyes\r\n"
         "supportuart2 = yes\nkelvarn = yes\nsupport_emmc_boot = yes\n",
         {1, 1, 1, 1, 1}},
        {"yes please", AllKeys("yes please"), {1, 1, 0, 0, 0}},
        {"yess", AllKeys("yess"), {1, 1, 0, 0, 0}},
        {"no", AllKeys("no"), {0, 0, 0, 0, 0}},
        {"empty values", AllKeys(""), {0, 0, 0, 0, 0}},
        {"first line decides", AllKeys("no") + AllKeys("yes"), {0, 0, 0, 0, 0}},
        {"first yes decides", AllKeys("yes") + AllKeys("no"), {1, 1, 1, 1, 1}},
        {"comments",
         "#supportraid=yes\n;support_ubifs_volume=yes\n#supportuart2=yes\n"
         ";kelvarn=yes\n#support_emmc_boot=yes\n",
         {0, 0, 0, 0, 0}},
        {"other keys", "unique=\"qira_x86_test\"\nsupportraid=yes\nsupport_emmc_boot=yes\n", {1, 0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        if (c.conf == "-")
            unlink(kConf);
        else
            files::Write(kConf, c.conf);
        EXPECT_EQ(FreshFlags(), c.want) << c.name;
    }
}

TEST_F(ConfFlags, KeyIsYesLeavesReadersCodeAndSeesEveryChange)
{
    files::Write(kConf, "a=yess\nb=yes-1\nc=yes\n");
    EXPECT_EQ(QLIBCConfKeyIsYes(nullptr), 0);

    QLIBCErrSet(0x1234, "sentinel", 1);
    EXPECT_EQ(QLIBCConfKeyIsYes("a"), 0);
    EXPECT_EQ(QLIBCErrGet(), 0x1234);  // it fits the buffer: nothing recorded

    EXPECT_EQ(QLIBCConfKeyIsYes("b"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BUFFER_TOO_SMALL);

    EXPECT_EQ(QLIBCConfKeyIsYes("missing"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_NOT_FOUND);

    EXPECT_EQ(QLIBCConfKeyIsYes("c"), 1);
    files::Write(kConf, "c=no\n");
    EXPECT_EQ(QLIBCConfKeyIsYes("c"), 0);
    files::Write(kConf, "c=YES\n");
    EXPECT_EQ(QLIBCConfKeyIsYes("c"), 1);
}

TEST_F(ConfFlags, CachedFlagsKeepTheirFirstAnswer)
{
    files::Write(kConf, AllKeys("yes"));
    EXPECT_EQ(QLIBCConfSupportRaid(), 1);
    EXPECT_EQ(QLIBCConfSupportUbifsVolume(), 1);
    EXPECT_EQ(QLIBCConfSupportUart2(), 1);
    EXPECT_EQ(QLIBCConfIsKelvarn(), 1);

    // Neither the file nor the key reader is looked at again.
    files::Write(kConf, AllKeys("no"));
    InstallProgram(kGetKeyValue, "#!/bin/sh\necho run >> /tmp/runs\necho no\n");
    EXPECT_EQ(QLIBCConfSupportRaid(), 1);
    EXPECT_EQ(QLIBCConfSupportUbifsVolume(), 1);
    EXPECT_EQ(QLIBCConfSupportUart2(), 1);
    EXPECT_EQ(QLIBCConfIsKelvarn(), 1);
    EXPECT_EQ(QLIBCConfKeyIsYes("kelvarn"), 0);
    EXPECT_EQ(files::Read("/tmp/runs"), "");
}

TEST_F(ConfFlags, FailedFirstReadIsNeverRepeated)
{
    // No file and no key reader: every flag is no, and stays no once both
    // are there.
    unlink(kGetKeyValue);
    EXPECT_EQ(QLIBCConfSupportRaid(), 0);
    EXPECT_EQ(QLIBCConfSupportUbifsVolume(), 0);
    EXPECT_EQ(QLIBCConfSupportUart2(), 0);
    EXPECT_EQ(QLIBCConfIsKelvarn(), 0);

    files::Write(kConf, AllKeys("yes"));
    InstallProgram(kGetKeyValue, standIn_);
    EXPECT_EQ(QLIBCConfSupportRaid(), 0);
    EXPECT_EQ(QLIBCConfSupportUbifsVolume(), 0);
    EXPECT_EQ(QLIBCConfSupportUart2(), 0);
    EXPECT_EQ(QLIBCConfIsKelvarn(), 0);
    EXPECT_EQ(QLIBCConfKeyIsYes("kelvarn"), 1);
}

TEST_F(ConfFlags, RaidFlagLogsPipeThatCannotBeOpenedOnce)
{
    files::Write(kConf, AllKeys("yes"));
    SyslogCapture log;
    std::string err;
    ASSERT_TRUE(log.Start(&err)) << err;
    openlog(nullptr, LOG_NDELAY, LOG_USER);

    // No descriptor left for the pipe.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int next = dup(0);
    ASSERT_GE(next, 0);
    close(next);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int first = QLIBCConfSupportRaid();
    int second = QLIBCConfSupportRaid();
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    std::vector<std::string> lines = log.TakeTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("conf_support_raid:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" Failed to popen cmd = '/bin/get_key_value "
                            "/etc.defaults/qirainfo.conf supportraid', errno="),
              std::string::npos)
        << lines[0];
}

}  // namespace conf_test
