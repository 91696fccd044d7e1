// Whether the platform uses UBI file-system volumes (read once, through the
// appliance's key reader).
#include <cstdio>
#include <strings.h>

#include "qlibc_conf.h"
#include "qlibc_proc.h"

namespace {
int gfUbifsDone = 0;
int gfUbifs = 0;
}  // namespace

int QLIBCConfSupportUbifsVolume(void)
{
    if (gfUbifsDone)
        return gfUbifs;
    gfUbifsDone = 1;
    FILE *fp =
        QLIBCProcPopen("/bin/get_key_value", "r", "/etc.defaults/qirainfo.conf", "support_ubifs_volume", nullptr);
    if (fp == nullptr)
        return gfUbifs;
    char szLine[128] = {};
    if (QLIBCProcFgets(szLine, sizeof szLine, fp) != nullptr && strncasecmp(szLine, "yes", 3) == 0)
        gfUbifs = 1;
    QLIBCProcPclose(fp);
    return gfUbifs;
}
