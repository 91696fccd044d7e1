// Token splitter that skips empty tokens.
#include <cstring>

#include "qlibc_keyvalue.h"

// Unlike strsep, empty tokens are skipped: "a==b" on "=" gives "a", then "b". Returns null once
// only delimiters remain, and the cursor is then null.
char *QLIBCStrSep(char **ppCursor, const char *szDelim)
{
    if (ppCursor == nullptr || *ppCursor == nullptr || szDelim == nullptr)
        return nullptr;
    while (*ppCursor != nullptr) {
        char *token = *ppCursor;
        char *end = strpbrk(token, szDelim);
        if (end != nullptr) {
            *end = '\0';
            *ppCursor = end + 1;
        } else {
            *ppCursor = nullptr;
        }
        if (*token != '\0')
            return token;
    }
    return nullptr;
}
