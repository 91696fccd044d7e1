// Whether the system partition is kept on RAID (read once, through the
// appliance's key reader).
#include <cstdio>
#include <strings.h>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_conf.h"
#include "qlibc_proc.h"

static const char kQlibcSource[] = "conf_support_raid";

namespace {
int gfRaidDone = 0;
int gfRaid = 0;
}  // namespace

int QLIBCConfSupportRaid(void)
{
    if (gfRaidDone)
        return gfRaid;
    gfRaidDone = 1;
    char szCmd[128];
    snprintf(szCmd, sizeof szCmd, "%s %s %s", "/bin/get_key_value", "/etc.defaults/qirainfo.conf", "supportraid");
    FILE *fp = QLIBCProcPopen("/bin/get_key_value", "r", "/etc.defaults/qirainfo.conf", "supportraid", nullptr);
    if (fp == nullptr) {
        QLIBC_LOG(LOG_ERR, "Failed to popen cmd = '%s', errno=%m", szCmd);
        return gfRaid;
    }
    char szLine[8] = {};
    if (QLIBCProcFgets(szLine, sizeof szLine, fp) != nullptr && strncasecmp(szLine, "yes", 3) == 0)
        gfRaid = 1;
    QLIBCProcPclose(fp);
    return gfRaid;
}
