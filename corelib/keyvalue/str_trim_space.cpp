// Trims blanks and one pair of enclosing double quotes.
#include <cstdint>
#include <cstring>

#include "qlibc_err.h"
#include "qlibc_keyvalue.h"

static const char kQlibcSource[] = "str_trim_space";

namespace {
bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
}  // namespace

int QLIBCStrTrimSpace(char *szSrc, char *szDst)
{
    if (szSrc == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    size_t len = strlen(szSrc);
    // A destination inside the source, past its first byte, would be
    // overwritten while it is read.
    auto src = reinterpret_cast<uintptr_t>(szSrc);
    auto dst = reinterpret_cast<uintptr_t>(szDst);
    if (szDst != nullptr && dst > src && dst <= src + len)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    char *out = szDst != nullptr ? szDst : szSrc;

    const char *begin = szSrc;
    const char *end = szSrc + len;
    while (begin < end && IsBlank(*begin))
        ++begin;
    if (begin == end) {
        *out = '\0';
        return 0;
    }
    while (end > begin && IsBlank(end[-1]))
        --end;
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    size_t kept = static_cast<size_t>(end - begin);
    memmove(out, begin, kept);
    out[kept] = '\0';
    return static_cast<int>(kept);
}
