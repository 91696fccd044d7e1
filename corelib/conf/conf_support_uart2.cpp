// Whether hardware commands go over the second serial line (read once).
#include <cstring>

#include "qlibc_conf.h"
#include "qlibc_keyvalue.h"

namespace {
int gfUart2Done = 0;
int gfUart2 = 0;
}  // namespace

int QLIBCConfSupportUart2(void)
{
    if (gfUart2Done)
        return gfUart2;
    gfUart2Done = 1;
    char szValue[512] = {};
    if (QLIBCFileGetKeyValue("/etc.defaults/qirainfo.conf", "supportuart2", szValue, sizeof szValue, 0) > 0 &&
        strcmp(szValue, "yes") == 0)
        gfUart2 = 1;
    return gfUart2;
}
