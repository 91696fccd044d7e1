// Conversions shared by the version readers.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "updt_version.h"

int32_t UPDTVersionToInt32(const char *szText)
{
    long long v = strtoll(szText, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t UPDTVersionToInt64(const char *szText)
{
    return static_cast<int64_t>(strtoll(szText, nullptr, 10));
}

int32_t UPDTVersionCode(int32_t majorVersion, int32_t minorVersion)
{
    // 32-bit arithmetic that wraps like the appliance's instead of overflowing.
    uint32_t code = static_cast<uint32_t>(majorVersion) * 100u + static_cast<uint32_t>(minorVersion % 100);
    return static_cast<int32_t>(code);
}
