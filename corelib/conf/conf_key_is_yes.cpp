// Whether a key of the platform file says "yes", read afresh at every call.
#include <strings.h>

#include "qlibc_conf.h"
#include "qlibc_keyvalue.h"

int QLIBCConfKeyIsYes(const char *szKey)
{
    if (szKey == nullptr)
        return 0;
    // Room for "yes" and one more: a longer value does not fit and stays out.
    char szValue[5] = {};
    QLIBCFileGetKeyValue("/etc.defaults/qirainfo.conf", szKey, szValue, sizeof szValue, 0);
    return strcasecmp(szValue, "yes") == 0 ? 1 : 0;
}
