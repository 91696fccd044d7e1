// Sends a hardware command over the second serial line or to the BIOS device.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/ioctl.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include "qlibc_conf.h"
#include "qlibc_hw.h"
#include "qlibc_scoped.h"

namespace {

struct UartCode {
    int cmd;
    std::string_view bytes;
};

// The characters of each command on the serial line.
constexpr UartCode kUartCodes[] = {
    {0x4002, "4"},   {0x4003, "5"}, {0x5100, "B"}, {0x5101, "@"}, {0x5102, "A"},   {0x5200, "8"},
    {0x5201, ":"},   {0x5202, ";"}, {0x5203, "7"}, {0x5204, "9"}, {0x5205, "LA1"}, {0x5206, "LA2"},
    {0x5207, "LA3"}, {0x5301, "3"}, {0x5302, "2"}, {0x5400, "1"}, {0x5500, "q"},   {0x5600, "p"},
    {0x5700, "s"},   {0x5701, "r"}, {0x5800, "u"}, {0x5801, "t"},
};

// A code of no entry goes by its high byte; anything else is one NUL byte.
std::string_view UartBytes(int cmd)
{
    for (const UartCode &code : kUartCodes)
        if (code.cmd == cmd)
            return code.bytes;
    switch (cmd & 0xFF00) {
    case 0x0800:
    case 0x1000: return "8";
    case 0x0900:
    case 0x1100: return ";";
    default: return std::string_view("\0", 1);
    }
}

int UartSend(int cmd)
{
    std::string_view bytes = UartBytes(cmd);
    if (cmd == 0x5301)
        std::this_thread::sleep_for(std::chrono::microseconds(1200000));
    else if (cmd == 0x5302)
        std::this_thread::sleep_for(std::chrono::microseconds(600000));

    // Non-blocking, so that a line without carrier does not hold the open;
    // the write itself blocks as usual.
    qlibc::UniqueFd fd(open(QLIBC_UART2_DEVICE, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        int err = errno;
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    if (QLIBCUartSetup(fd.Get()) != 0)
        return -1;
    int flags = fcntl(fd.Get(), F_GETFL);
    if (flags != -1)
        fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    if (write(fd.Get(), bytes.data(), bytes.size()) > 0)
        return 0;
    int err = errno;
    syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", err, strerror(err));
    return -1;
}

int BiosSend(int cmd, int len, const char *data)
{
    HW_COMMAND_REQUEST req;
    memset(&req, 0, sizeof req);
    req.cmd = cmd;
    req.len = len;
    if (data != nullptr)
        strncpy(req.data, data, static_cast<size_t>(std::min(len, 127)));
    req.data[sizeof req.data - 1] = '\0';
    qlibc::UniqueFd fd(BiosDeviceOpen());
    if (!fd.Valid())
        return -1;
    return ioctl(fd.Get(), BIOS_IOC_HW_COMMAND, &req);
}

}  // namespace

int HWCommandSend(int cmd, int len, const char *data)
{
    if (data == nullptr && len != 0)
        return -1;
    const int fUart2 = QLIBCConfSupportUart2();
    if (len < 0)
        return 0;
    return fUart2 ? UartSend(cmd) : BiosSend(cmd, len, data);
}
