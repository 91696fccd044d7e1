// The BIOS device's side of hardware commands and the power-on schedule.
// This program is linked with -Wl,--wrap=ioctl: the library's requests to the
// device arrive here, are recorded with their payloads and answered as the
// test plans; every other ioctl passes through. "/dev/qirabios" is a regular
// file of the private tree, so the device opens as it would on the appliance.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "qlibc_err.h"
#include "qlibc_hw.h"
#include "sandbox.h"
#include "serial_line.h"
#include "syslog_capture.h"

namespace hw_ioctl_test {

extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace {

// One request that reached the device.
struct Request {
    unsigned long code;
    std::string device;  // what the descriptor was open on
    int accmode;         // O_RDONLY, O_WRONLY or O_RDWR
    std::string payload;
};

std::vector<Request> gRequests;
std::deque<int> gAnswers;  // one per request, in order; then 0

}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    size_t size = request == BIOS_IOC_HW_COMMAND          ? sizeof(HW_COMMAND_REQUEST)
                  : request == BIOS_IOC_AUTO_POWER_ON_SET ? sizeof(AUTO_POWER_ON_SCHEDULE)
                                                          : 0;
    if (size == 0)
        return __real_ioctl(fd, request, arg);
    char device[256] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), device, sizeof device - 1) < 0)
        device[0] = '\0';
    gRequests.push_back(
        {request, device, fcntl(fd, F_GETFL) & O_ACCMODE, std::string(static_cast<const char *>(arg), size)});
    int answer = 0;
    if (!gAnswers.empty()) {
        answer = gAnswers.front();
        gAnswers.pop_front();
    }
    return answer;
}

namespace {

const char kConf[] = "/etc.defaults/qirainfo.conf";

template <typename T>
std::string Bytes(const T &value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// A command request as the device should see it: zero but for the fields.
std::string CommandBytes(int cmd, int len, const std::string &data)
{
    HW_COMMAND_REQUEST req;
    memset(&req, 0, sizeof req);
    req.cmd = cmd;
    req.len = len;
    memcpy(req.data, data.data(), data.size());
    return Bytes(req);
}

AUTO_POWER_ON_SCHEDULE Schedule(int count, int enabled, std::vector<AUTO_POWER_ON_TIME> entries)
{
    AUTO_POWER_ON_SCHEDULE s;
    memset(&s, 0, sizeof s);
    s.count = count;
    s.enabled = enabled;
    for (size_t i = 0; i < entries.size(); ++i)
        s.entries[i] = entries[i];
    return s;
}

// Leaves a pattern on the stack below the caller, where the next call's
// locals will be: a request that is not cleared carries it to the device.
__attribute__((noinline)) void SoilStack()
{
    volatile unsigned char junk[8192];
    for (size_t i = 0; i < sizeof junk; ++i)
        junk[i] = 0xA5;
}

class BiosDevice : public ::testing::Test {
protected:
    void Enter(bool fUart2)
    {
        std::string err;
        ASSERT_TRUE(sandbox::Enter(&err)) << err;
        files::Write(kConf, fUart2 ? "supportuart2=yes\n" : "supportuart2=no\n");
        files::Write(QLIBC_BIOS_DEVICE, "");
        ASSERT_TRUE(log.Start(&err)) << err;
        gRequests.clear();
        gAnswers.clear();
    }
    void SetUp() override { Enter(false); }

    // The one command request of a call that should make exactly one.
    static void ExpectCommand(const std::vector<Request> &reqs, size_t index, int cmd)
    {
        ASSERT_GT(reqs.size(), index);
        EXPECT_EQ(reqs[index].code, BIOS_IOC_HW_COMMAND);
        EXPECT_EQ(reqs[index].payload, CommandBytes(cmd, 0, ""));
    }

    SyslogCapture log;
};

class BiosDeviceWithSerialLine : public BiosDevice {
protected:
    void SetUp() override
    {
        Enter(true);
        std::string err;
        ASSERT_TRUE(line.Start(&err)) << err;
    }
    SerialLine line;
};

}  // namespace

TEST_F(BiosDevice, CommandCarriesCodeLengthAndCutZeroFilledData)
{
    struct Case {
        const char *name;
        int len;
        const char *data;
        std::string seen;  // the data field's text
        int answer;
    };
    const std::string longData(200, 'x');
    const Case cases[] = {
        {"three letters", 3, "abc", "abc", 0},
        {"cut at 127", 200, longData.c_str(), std::string(127, 'x'), 5},
        {"no data", 0, nullptr, "", -1},
        {"length shorter than the text", 3, "abcdef", "abc", 0},
        {"length longer than the text", 10, "ab", "ab", 2},
        {"data with length 0", 0, "abc", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gRequests.clear();
        gAnswers = {c.answer};
        SoilStack();
        EXPECT_EQ(HWCommandSend(0x5205, c.len, c.data), c.answer);
        ASSERT_EQ(gRequests.size(), 1u);
        EXPECT_EQ(gRequests[0].code, 0xC0884B01u);
        EXPECT_EQ(gRequests[0].device, QLIBC_BIOS_DEVICE);
        EXPECT_EQ(gRequests[0].accmode, O_RDWR);
        EXPECT_EQ(gRequests[0].payload, CommandBytes(0x5205, c.len, c.seen));
    }
    gRequests.clear();
    EXPECT_EQ(HWCommandSend(0x5205, -1, "abc"), 0);
    EXPECT_EQ(HWCommandSend(0x5205, 3, nullptr), -1);
    EXPECT_TRUE(gRequests.empty());
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(BiosDevice, EnabledScheduleGoesOutInUtcThenTheEnableCommand)
{
    struct Case {
        const char *tz;
        std::vector<AUTO_POWER_ON_TIME> local, utc;
    };
    // Always daylight saving, one hour on top of UTC+1.
    const char kSummer[] = "XST-1XDT,0/0,J365/25";
    const Case cases[] = {
        {"UTC0", {{5, 6, 0x15}, {59, 23, 0x7F}}, {{5, 6, 0x15}, {59, 23, 0x7F}}},
        // UTC+8: the previous day, each day one place down, bit 0 to bit 6.
        {"CST-8", {{30, 3, 0x02}, {0, 7, 0x41}}, {{30, 19, 0x01}, {0, 23, 0x60}}},
        {"CST-8", {{0, 8, 0x02}}, {{0, 0, 0x02}}},
        // UTC-5: the next day, each day one place up, bit 6 to bit 0.
        {"EST5", {{0, 22, 0x40}, {0, 18, 0x21}}, {{0, 3, 0x01}, {0, 23, 0x21}}},
        // UTC+5:30: minutes carry into the hour, the hour into the day.
        {"IST-5:30", {{10, 0, 0x01}, {30, 5, 0x7F}}, {{40, 18, 0x40}, {0, 0, 0x7F}}},
        // UTC-3:30: the carry goes the other way.
        {"XXX3:30", {{45, 23, 0x40}, {29, 20, 0x08}}, {{15, 3, 0x01}, {59, 23, 0x08}}},
        {kSummer, {{15, 10, 0x08}, {30, 1, 0x01}}, {{15, 8, 0x08}, {30, 23, 0x40}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        tzset();
        time_t now = time(nullptr);
        if (c.tz == kSummer) {
            ASSERT_EQ(localtime(&now)->tm_isdst, 1);
        }
        // Entries past the count are never looked at and go out as zero.
        AUTO_POWER_ON_SCHEDULE local = Schedule(int(c.local.size()), 7, c.local);
        for (int i = local.count; i < AUTO_POWER_ON_MAX; ++i)
            local.entries[i] = {99, 99, 0xFF};
        const std::string before = Bytes(local);
        gRequests.clear();
        SoilStack();
        EXPECT_EQ(ExternalAutoPowerOnHWSet(&local), 0);
        EXPECT_EQ(Bytes(local), before);
        ASSERT_EQ(gRequests.size(), 2u);
        EXPECT_EQ(gRequests[0].code, 0xC1344B13u);
        EXPECT_EQ(gRequests[0].device, QLIBC_BIOS_DEVICE);
        EXPECT_EQ(gRequests[0].accmode, O_RDWR);
        EXPECT_EQ(gRequests[0].payload, Bytes(Schedule(local.count, 7, c.utc)));
        ExpectCommand(gRequests, 1, 0x5700);
    }
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(BiosDevice, DisabledScheduleGoesOutAsBuiltThenTheDisableCommand)
{
    setenv("TZ", "CST-8", 1);
    AUTO_POWER_ON_SCHEDULE sched;
    // Not even the limits apply: nothing is converted.
    for (int count : {2, 150, -3}) {
        SCOPED_TRACE(count);
        unsigned char *raw = reinterpret_cast<unsigned char *>(&sched);
        for (size_t i = 0; i < sizeof sched; ++i)
            raw[i] = static_cast<unsigned char>(i * 7 + 3);
        sched.count = count;
        sched.enabled = 0;
        gRequests.clear();
        EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), 0);
        ASSERT_EQ(gRequests.size(), 2u);
        EXPECT_EQ(gRequests[0].code, BIOS_IOC_AUTO_POWER_ON_SET);
        EXPECT_EQ(gRequests[0].payload, Bytes(sched));
        ExpectCommand(gRequests, 1, 0x5701);
    }
}

TEST_F(BiosDevice, ScheduleBeyondItsLimitsNeverReachesTheDevice)
{
    setenv("TZ", "CST-8", 1);
    AUTO_POWER_ON_SCHEDULE full = Schedule(100, 1, {});
    for (AUTO_POWER_ON_TIME &t : full.entries)
        t = {59, 23, 0x7F};
    AUTO_POWER_ON_SCHEDULE lastHour = full;
    lastHour.entries[99].hour = 24;

    struct Case {
        const char *name;
        AUTO_POWER_ON_SCHEDULE sched;
        bool accepted;
    };
    const Case cases[] = {
        {"count 101", Schedule(101, 1, {{0, 0, 1}}), false},
        {"negative count", Schedule(-1, 1, {}), false},
        {"minute 60", Schedule(1, 1, {{60, 0, 1}}), false},
        {"hour 24 in the second entry", Schedule(2, 1, {{0, 0, 1}, {0, 24, 1}}), false},
        {"hour 24 in the last of 100", lastHour, false},
        {"100 entries at the limits", full, true},
        {"no entries", Schedule(0, 1, {}), true},
        {"out of range past the count", Schedule(1, 1, {{0, 0, 1}, {200, 200, 0xFF}}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gRequests.clear();
        QLIBCErrSet(0x1234, "sentinel", 7);
        if (c.accepted) {
            EXPECT_EQ(ExternalAutoPowerOnHWSet(&c.sched), 0);
            EXPECT_EQ(gRequests.size(), 2u);
            EXPECT_EQ(QLIBCErrGet(), 0x1234);
        } else {
            EXPECT_EQ(ExternalAutoPowerOnHWSet(&c.sched), -1);
            EXPECT_TRUE(gRequests.empty());
            EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
            EXPECT_STREQ(QLIBCErrFileGet(), "external_auto_power_on_hw_set");
        }
    }
}

TEST_F(BiosDevice, FailedRequestOrFailedCommandFailsTheSchedule)
{
    AUTO_POWER_ON_SCHEDULE sched = Schedule(1, 1, {{0, 12, 0x7F}});
    struct Case {
        const char *name;
        std::deque<int> answers;
        int result;
        size_t requests;
    };
    const Case cases[] = {
        {"schedule refused", {-1}, -1, 1},
        {"schedule refused with another negative", {-22}, -1, 1},
        {"command refused", {0, -1}, -1, 2},
        {"positive answers", {4, 3}, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gRequests.clear();
        gAnswers = c.answers;
        EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), c.result);
        EXPECT_EQ(gRequests.size(), c.requests);
    }
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(BiosDeviceWithSerialLine, CommandAfterTheScheduleGoesOverTheLine)
{
    AUTO_POWER_ON_SCHEDULE sched = Schedule(1, 1, {{0, 12, 0x7F}});
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), 0);
    EXPECT_EQ(line.Take(1), "s");
    sched.enabled = 0;
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), 0);
    EXPECT_EQ(line.Take(1), "r");
    // Only the schedules reached the device.
    ASSERT_EQ(gRequests.size(), 2u);
    EXPECT_EQ(gRequests[0].code, BIOS_IOC_AUTO_POWER_ON_SET);
    EXPECT_EQ(gRequests[1].code, BIOS_IOC_AUTO_POWER_ON_SET);

    // A refused schedule sends nothing after it.
    gAnswers = {-1};
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), -1);
    EXPECT_EQ(line.Take(1), "");
    EXPECT_TRUE(log.Take().empty());

    // Without the line the device keeps its old state: a failure.
    ASSERT_TRUE(line.Remove());
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), -1);
    std::vector<std::string> lines = log.TakeTexts();
    EXPECT_EQ(lines, std::vector<std::string>{"open uart2 error, error=(2)No such file or directory"});
}

}  // namespace hw_ioctl_test
