// Hardware operations: commands on the serial line (a pseudo-terminal at
// /dev/ttyS1), the BIOS device as far as this machine lets it be reached
// (missing or a regular file; the device's own answers are tested in
// tests/unit-wrap), the hardware version and the local time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "private_tree.h"
#include "qlibc_err.h"
#include "qlibc_hw.h"
#include "sandbox.h"
#include "serial_line.h"
#include "test_util.h"

namespace hw_test {

namespace {

// SetUp writes supportuart2 into this file to choose between the serial way and the BIOS way.
const char kConf[] = "/etc.defaults/qirainfo.conf";

void MarkErrState()
{
    // These values are ones the calls under test should not produce, so ErrStateUntouched can tell
    // whether a call wrote the error record.
    QLIBCErrSet(0x1234, "sentinel", 7);
}

bool ErrStateUntouched()
{
    return QLIBCErrGet() == 0x1234 && strcmp(QLIBCErrFileGet(), "sentinel") == 0 && QLIBCErrLineGet() == 7;
}

// An enabled schedule within every limit.
AUTO_POWER_ON_SCHEDULE OneTime()
{
    // One enabled entry, so the BIOS calls get past their checks on the schedule itself.
    AUTO_POWER_ON_SCHEDULE s{};
    s.count = 1;
    s.enabled = 1;
    s.entries[0] = {30, 3, 0x7F};
    return s;
}

// The controlling terminal of this process (field 7 of /proc/self/stat).
long ControllingTty()
{
    std::string stat = files::Read("/proc/self/stat");
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'. The fields that follow are state, ppid, pgrp, session and tty_nr; a tty_nr of 0 means
    // no controlling terminal.
    size_t pos = stat.rfind(')');
    if (pos == std::string::npos)
        return -1;
    int ppid, pgrp, session;
    char state;
    long tty = -1;
    if (sscanf(stat.c_str() + pos + 1, " %c %d %d %d %ld", &state, &ppid, &pgrp, &session, &tty) != 5)
        return -1;
    return tty;
}

// The platform says that commands go over the serial line; the line is a
// pseudo-terminal.
class HwSerial : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter());
        // The config is written before the line starts, so every command in these tests goes over
        // the pseudo-terminal.
        files::Write(kConf, "supportuart2=yes\n");
        std::string err;
        ASSERT_TRUE(line.Start(&err)) << err;
    }

    SerialLine line;
};

// The BIOS way: the platform has no "supportuart2".
class HwBios : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter());
        files::Write(kConf, "supportuart2=no\n");
    }
};

}  // namespace

// ---- the serial way ---------------------------------------------------------

TEST_F(HwSerial, EachCodeWritesItsCharactersAndNothingElse)
{
    struct Case {
        int cmd;
        std::string bytes;
    };
    const Case cases[] = {
        {0x4002, "4"},
        {0x4003, "5"},
        {0x5100, "B"},
        {0x5101, "@"},
        {0x5102, "A"},
        {0x5200, "8"},
        {0x5201, ":"},
        {0x5202, ";"},
        {0x5203, "7"},
        {0x5204, "9"},
        {0x5205, "LA1"},
        {0x5206, "LA2"},
        {0x5207, "LA3"},
        {0x5301, "3"},
        {0x5302, "2"},
        {0x5400, "1"},
        {0x5500, "q"},
        {0x5600, "p"},
        {0x5700, "s"},
        {0x5701, "r"},
        {0x5800, "u"},
        {0x5801, "t"},
        // Codes of no entry go by their high byte.
        {0x0801, "8"},
        {0x1055, "8"},
        {0x0955, ";"},
        {0x1155, ";"},
        {0x1234, std::string(1, '\0')},
        {0x5208, std::string(1, '\0')},
        {0x0000, std::string(1, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.cmd);
        EXPECT_EQ(HWCommandSend(c.cmd, 0, nullptr), 0);
        // Each read takes exactly the expected number of bytes. An extra byte would show up at the
        // start of the next case's read.
        EXPECT_EQ(line.Take(c.bytes.size()), c.bytes);
    }
    // The data plays no part on the line.
    EXPECT_EQ(HWCommandSend(0x5205, 3, "xyz"), 0);
    EXPECT_EQ(line.Take(3), "LA1");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(HwSerial, LengthAndDataAreCheckedBeforeAnythingIsSent)
{
    // A negative length is accepted when data is given. Null data with any nonzero length is
    // refused with -1 before anything is sent.
    EXPECT_EQ(HWCommandSend(0x5700, -1, "s"), 0);
    EXPECT_EQ(HWCommandSend(0x5700, -5, nullptr), -1);  // null data first
    EXPECT_EQ(HWCommandSend(0x5700, 3, nullptr), -1);
    // An empty read shows that the two refused calls put nothing on the line.
    EXPECT_EQ(line.Take(1), "");
    EXPECT_EQ(HWCommandSend(0x5700, 0, nullptr), 0);
    EXPECT_EQ(line.Take(1), "s");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(HwSerial, LineIsSetTo9600EightNoneOneRawAndKeepsTheRest)
{
    // Each setting checked afterwards starts out different. The state is read back so the
    // comparisons use what the pseudo-terminal actually kept.
    struct termios before {};
    ASSERT_EQ(tcgetattr(line.slave(), &before), 0);
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag &= ~(CLOCAL | CREAD);
    before.c_cflag |= CSTOPB | CRTSCTS | PARODD | HUPCL;
    before.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    before.c_iflag = ICRNL | IXON | IGNBRK;
    before.c_oflag = OPOST | ONLCR;
    before.c_cc[VMIN] = 3;
    ASSERT_EQ(tcsetattr(line.slave(), TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(line.slave(), &before), 0);

    ASSERT_EQ(HWCommandSend(0x5400, 0, nullptr), 0);
    EXPECT_EQ(line.Take(1), "1");

    struct termios after {};
    ASSERT_EQ(tcgetattr(line.slave(), &after), 0);
    EXPECT_EQ(cfgetispeed(&after), speed_t(B9600));
    EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
    EXPECT_EQ(after.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(after.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    // The receiver and local bits are switched on, while odd parity and hang-up are left as they
    // were.
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL | PARODD | HUPCL), tcflag_t(CREAD | CLOCAL | PARODD | HUPCL));
    EXPECT_EQ(after.c_lflag, 0u);
    // Input and output flags and VMIN are not touched by the setup.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], 3);
}

TEST_F(HwSerial, OpeningTheLineGivesNoControllingTerminal)
{
    // RunInChild's lambda return is the child's exit code: 2 means setsid failed or a terminal was
    // already held, 3 means the send failed, 1 means the open gave the child a terminal.
    EXPECT_EQ(RunInChild([] {
                  // A session leader without a terminal would take the first
                  // one it opens without O_NOCTTY.
                  if (setsid() < 0 || ControllingTty() != 0)
                      return 2;
                  if (HWCommandSend(0x5700, 0, nullptr) != 0)
                      return 3;
                  return ControllingTty() == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(line.Take(1), "s");
}

TEST_F(HwSerial, WriteWaitsForRoomOnAFullLine)
{
    // Fill the line until it takes no more, then make room a little later:
    // a write left non-blocking would fail at once instead.
    int filler = open(("/proc/self/fd/" + std::to_string(line.slave())).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    std::string chunk(4096, 'x');
    size_t filled = 0;
    for (;;) {
        ssize_t n = write(filler, chunk.data(), chunk.size());
        // Writing stops once the pseudo-terminal refuses more, with -1 and EAGAIN, or with 0.
        if (n <= 0)
            break;
        filled += size_t(n);
    }
    close(filler);
    ASSERT_GT(filled, 0u);

    std::string drained;
    std::thread reader([&] {
        // The 300 ms delay lets HWCommandSend meet the full line. The reader then takes the filler
        // plus the command's one byte, which must come last.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        drained = line.Take(filled + 1);
    });
    int ret = HWCommandSend(0x5700, 0, nullptr);
    reader.join();
    EXPECT_EQ(ret, 0);
    ASSERT_EQ(drained.size(), filled + 1);
    EXPECT_EQ(drained.back(), 's');
    EXPECT_TRUE(Entries().empty());
}

TEST_F(HwSerial, FailuresLogBareLinesWithTheErrno)
{
    // Without the device node, open fails with errno 2.
    ASSERT_TRUE(line.Remove());
    EXPECT_EQ(HWCommandSend(0x5700, 0, nullptr), -1);

    // A line that takes no byte.
    ASSERT_EQ(mknod(SerialLine::kPath, S_IFCHR | 0666, makedev(1, 7)), 0);
    EXPECT_EQ(HWCommandSend(0x5205, 0, nullptr), -1);

    std::vector<SyslogCapture::Entry> lines = Entries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    // The lines carry no source or line-number prefix.
    EXPECT_EQ(lines[0].text, "open uart2 error, error=(2)No such file or directory");
    EXPECT_EQ(lines[1].priority, LOG_ERR);
    EXPECT_EQ(lines[1].text, "write to uart2 error, error=(28)No space left on device");
}

TEST_F(HwSerial, TwoCodesPauseBeforeTheLineIsOpened)
{
    // Without a line, the open fails at once: only the pause takes time.
    ASSERT_TRUE(line.Remove());
    struct Case {
        int cmd;
        double pause_s;
    };
    // Each case fails right after its pause, so the time taken is the pause: at least 1.2 s for
    // 0x5301 and 0.6 s for 0x5302. Each failing open logs one line, which makes two entries in
    // all.
    for (Case c : {Case{0x5301, 1.2}, Case{0x5302, 0.6}}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(HWCommandSend(c.cmd, 0, nullptr), -1);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, c.pause_s) << std::hex << c.cmd;
    }
    EXPECT_EQ(Entries().size(), 2u);
}

TEST(HwUartSetup, RefusesNegativeDescriptorAndToleratesANonTerminal)
{
    EXPECT_EQ(QLIBCUartSetup(-1), -1);
    TempDir dir;
    std::string path = dir.path("plain");
    files::Write(path, "unchanged");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A regular file is accepted: setup returns 0, and the file's contents show nothing was
    // written.
    EXPECT_EQ(QLIBCUartSetup(fd), 0);
    close(fd);
    EXPECT_EQ(files::Read(path), "unchanged");
}

// ---- the BIOS way, as far as it can be reached here --------------------------

TEST_F(HwBios, WithoutTheDeviceNothingIsSentOrRecorded)
{
    // Without the device, each call fails with -1 before anything is recorded, with the schedule
    // enabled or disabled.
    EXPECT_EQ(BiosDeviceOpen(), -1);
    AUTO_POWER_ON_SCHEDULE sched = OneTime();
    MarkErrState();
    EXPECT_EQ(HWCommandSend(0x5700, 3, "abc"), -1);
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), -1);
    sched.enabled = 0;
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), -1);
    EXPECT_TRUE(ErrStateUntouched());
    // Argument checks come before the device.
    EXPECT_EQ(HWCommandSend(0x5700, -1, "abc"), 0);
    EXPECT_EQ(HWCommandSend(0x5700, 3, nullptr), -1);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(HwBios, ARegularFileIsOpenedReadWriteAndItsRequestsFailSilently)
{
    // An empty regular file stands where the device would be. The file is still empty afterwards,
    // so the failed requests wrote nothing into it.
    files::Write(QLIBC_BIOS_DEVICE, "");
    int fd = BiosDeviceOpen();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    close(fd);

    AUTO_POWER_ON_SCHEDULE sched = OneTime();
    MarkErrState();
    EXPECT_EQ(HWCommandSend(0x5700, 3, "abc"), -1);
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), -1);
    sched.enabled = 0;
    EXPECT_EQ(ExternalAutoPowerOnHWSet(&sched), -1);
    EXPECT_TRUE(ErrStateUntouched());
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(files::Read(QLIBC_BIOS_DEVICE), "");
}

TEST_F(HwBios, NullScheduleRecordsBadParameter)
{
    files::Write(QLIBC_BIOS_DEVICE, "");
    MarkErrState();
    // A null schedule is refused even with the device present. It records BAD_PARAMETER under its
    // own file tag and logs nothing to syslog.
    EXPECT_EQ(ExternalAutoPowerOnHWSet(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(QLIBCErrFileGet(), "external_auto_power_on_hw_set");
    EXPECT_TRUE(Entries().empty());
}

// ---- hardware version --------------------------------------------------------

TEST(HwVersion, ModelIsTheLineBeforeItsBuildPartWithoutLineEnd)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    // A tmpfs over /proc/sys/kernel lets the test create the version file as a plain file.
    ASSERT_EQ(mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, "mode=755"), 0) << strerror(errno);
    const std::string kFile = "/proc/sys/kernel/qira_hw_version";

    struct Case {
        const char *name;
        const char *text;  // null: no file
        size_t size;
        int result;
        std::string model;
    };
    // size is the buffer size passed in. The model is the first line up to "-j", cut to size-1
    // characters. So "1.2-j3\n" with size 3 gives "1.", and a size of 0 fails.
    const Case cases[] = {
        {"build part", "1.2-j3\n", 32, 0, "1.2"},
        {"no build part", "1.2\n", 32, 0, "1.2"},
        {"model with plus", "MX530+\n", 32, 0, "MX530+"},
        {"plus and build part", "KT40271zr+-j2\n", 32, 0, "KT40271zr+"},
        {"no line end", "1.2", 32, 0, "1.2"},
        {"first line only", "QN300\n-j1\n", 32, 0, "QN300"},
        {"short buffer", "1.2-j3\n", 3, 0, "1."},
        {"cut before the j", "1.2-j3\n", 5, 0, "1.2-"},
        {"one byte", "1.2-j3\n", 1, 0, ""},
        {"no room", "1.2-j3\n", 0, -1, ""},
        {"empty file", "", 32, -1, ""},
        {"no file", nullptr, 32, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text != nullptr)
            files::Write(kFile, c.text);
        else
            unlink(kFile.c_str());
        // The buffer with room to spare, all of it marked.
        std::vector<char> buf(c.size + 8, '#');
        int ret = HWVersionGet(buf.data(), c.size);
        EXPECT_EQ(ret, c.result);
        if (ret == 0) {
            EXPECT_EQ(std::string(buf.data()), c.model);
        }
        // Zero-filled up to the size once the file was read; never beyond.
        if (c.text != nullptr) {
            // Worked example: "1.2-j3\n" with size 3 gives kept = min(7, 2) = 2, so byte 2 must be
            // zero; with size 32, bytes 7 to 31 must be zero.
            size_t kept = std::min(strlen(c.text), c.size > 0 ? c.size - 1 : 0);
            for (size_t i = kept; i < c.size; ++i)
                EXPECT_EQ(buf[i], '\0') << "byte " << i;
        }
        EXPECT_EQ(std::string(buf.data() + c.size, 8), std::string(8, '#'));
    }
    EXPECT_EQ(HWVersionGet(nullptr, 32), -1);
}

// ---- local time --------------------------------------------------------------

TEST(HwTimeDate, GivesTheLocalTimeOfTheZone)
{
    // One zone without an offset, one at a 5:45 offset, and one with a daylight-saving rule.
    for (const char *tz : {"UTC0", "NPT-5:45", "XST-1XDT,0/0,J365/25"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        TIME_DATE td{};
        struct tm want {};
        // Retried when the second turns during the call.
        for (int attempt = 0; attempt < 5; ++attempt) {
            time_t t0 = time(nullptr);
            MarkErrState();
            ASSERT_EQ(TimeDateGet(&td), 0);
            // If the second changed during the call, the reference time could differ from the
            // result, so the attempt is repeated.
            if (time(nullptr) != t0)
                continue;
            // tzset makes localtime_r use the TZ set above.
            tzset();
            localtime_r(&t0, &want);
            break;
        }
        EXPECT_TRUE(ErrStateUntouched());
        // struct tm counts years from 1900 and months from 0, while TIME_DATE holds the calendar
        // values.
        EXPECT_EQ(td.year, want.tm_year + 1900);
        EXPECT_EQ(td.month, want.tm_mon + 1);
        EXPECT_EQ(td.day, want.tm_mday);
        EXPECT_EQ(td.hour, want.tm_hour);
        EXPECT_EQ(td.minute, want.tm_min);
        EXPECT_EQ(td.second, want.tm_sec);
    }
}

}  // namespace hw_test
