// Reads the value of one key from a key=value file.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "qlibc_err.h"
#include "qlibc_keyvalue.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "file_get_key_value";

// Returns the value's length plus its NUL, 0 when no line gives a value, and -1 on error. A null
// szBuf only asks for that size. For example, `port = "80"` gives "80" and 3.
int QLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int cbBuf, int flags)
{
    if (szKey == nullptr || szPath == nullptr || flags < 0 || (cbBuf != 0 && szBuf == nullptr))
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    qlibc::UniqueFile fp(fopen(szPath, "r"));
    if (!fp)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, -1);

    const bool fLastMatch = (flags & QLIBC_KEYVALUE_LAST_MATCH) != 0;
    int result = 0;
    std::string value;
    qlibc::LineBuf line;
    while (!feof(fp.get())) {
        ssize_t n = getline(&line.p, &line.cap, fp.get());
        if (n < 0)
            break;
        // The match splits its argument in place, so it gets a copy and the line stays whole for
        // the split below.
        std::string copy(line.p, static_cast<size_t>(n));
        if (!QLIBCFileLineKeyMatch(copy.data(), szKey))
            continue;

        char *cursor = line.p;
        QLIBCStrSep(&cursor, "=");
        // Because empty tokens are skipped, "key=" with nothing after it yields null and no value.
        char *szValue = QLIBCStrSep(&cursor, "\n");
        if (szValue != nullptr) {
            int len = QLIBCStrTrimSpace(szValue, nullptr);
            if (len >= 0) {
                result = len + 1;
                value.assign(szValue, static_cast<size_t>(len));
            }
        }
        // Without the flag, the first key line decides, even one with no value. With it, the last
        // such line that has a value wins.
        if (!fLastMatch)
            break;
    }
    // A scan cut short by a read error has not seen the whole file.
    if (ferror(fp.get()))
        return QLIBC_ERR_FAIL(QLIBC_ERR_READ_FAILED, -1);
    fp.reset();

    if (szBuf != nullptr && result > cbBuf)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BUFFER_TOO_SMALL, -1);
    if (result == 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_NOT_FOUND, 0);
    if (szBuf != nullptr)
        memcpy(szBuf, value.c_str(), value.size() + 1);
    return result;
}
