// Sets the next power-on a minute or two ahead, once the tarvd daemon is gone.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "qlibc_hw.h"
#include "qlibc_proc.h"
#include "qlibc_scoped.h"
#include "reboot.h"
#include "updt_reboot.h"
#include "updt_run.h"

namespace {

// Whether process `pid` is the tarvd daemon by its name in /proc, so that a
// stale pid file never leads to killing another process.
bool IsTarvd(int pid)
{
    char szPath[32];
    snprintf(szPath, sizeof szPath, "/proc/%d/comm", pid);
    qlibc::UniqueFile fp(fopen(szPath, "r"));
    char szComm[32] = {};
    if (!fp || fgets(szComm, sizeof szComm, fp.get()) == nullptr)
        return false;
    std::string_view comm(szComm);
    if (!comm.empty() && comm.back() == '\n')
        comm.remove_suffix(1);
    return comm == "tarvd";
}

// Gives the daemon five seconds to end, then kills it.
void StopTarvd(void)
{
    int pid = QLIBCProcPidFileRead("/var/run/tarvd.pid");
    if (pid <= 0)
        return;
    for (int count = 5; count > 0; --count) {
        if (!QLIBCProcAlive(pid))
            return;
        UPDT_REBOOT_LOG(LOG_ERR, "Waiting for tarvd terminatation --- %d", count);
        sleep(1);
    }
    if (!IsTarvd(pid)) {
        UPDT_REBOOT_LOG(LOG_ERR, "process %d is not tarvd, not killed", pid);
        return;
    }
    UPDT_REBOOT_LOG(LOG_ERR, "Send SIGKILL to Tarvd");
    kill(pid, SIGKILL);
    sleep(3);
}

}  // namespace

int UPDTSetNextPowerOn(void)
{
    StopTarvd();

    int hour, minute, second, advance;
    if (UPDTIsNetInstall()) {
        qlibc::UniqueFd fd(BiosDeviceOpen());
        if (!fd.Valid()) {
            UPDT_REBOOT_LOG(LOG_ERR, "Failed to get device.");
            return -1;
        }
        BIOS_TIME clock;
        memset(&clock, 0, sizeof clock);
        if (UPDTBiosTimeGet(fd.Get(), &clock) < 0) {
            UPDT_REBOOT_LOG(LOG_ERR, "Failed to get current time.");
            return -1;
        }
        second = clock.second;
        minute = clock.minute;
        hour = clock.hour;
        advance = 1;
    } else {
        TIME_DATE now{};
        if (TimeDateGet(&now) != 0) {
            UPDT_REBOOT_LOG(LOG_ERR, "Failed to get current time.");
            return -1;
        }
        second = now.second;
        minute = now.minute;
        hour = now.hour;
        advance = 2;
    }

    // Every day at that time; a clock beyond its range is left for the
    // schedule's own limits to refuse.
    minute += advance + (second > 29 ? 1 : 0);
    if (minute > 59) {
        minute -= 60;
        hour += 1;
        if (hour > 23)
            hour -= 24;
    }
    AUTO_POWER_ON_SCHEDULE sched;
    memset(&sched, 0, sizeof sched);
    sched.count = 1;
    sched.enabled = 1;
    sched.entries[0].minute = static_cast<unsigned char>(minute);
    sched.entries[0].hour = static_cast<unsigned char>(hour);
    sched.entries[0].weekdays = 0x7F;
    if (ExternalAutoPowerOnHWSet(&sched) < 0) {
        UPDT_REBOOT_LOG(LOG_ERR, "Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}
