// Whether the platform belongs to the kelvarn family (read once).
#include "qlibc_conf.h"

namespace {
int gfKelvarnDone = 0;
int gfKelvarn = 0;
}  // namespace

int QLIBCConfIsKelvarn(void)
{
    if (gfKelvarnDone)
        return gfKelvarn;
    gfKelvarnDone = 1;
    if (QLIBCConfKeyIsYes("kelvarn"))
        gfKelvarn = 1;
    return gfKelvarn;
}
