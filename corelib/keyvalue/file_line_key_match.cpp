// Tests whether one line of a key=value file carries a given key.
#include <cstdlib>
#include <cstring>

#include "qlibc_err.h"
#include "qlibc_keyvalue.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "file_line_key_match";

int QLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (szLine == nullptr || szKey == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, 0);
    qlibc::UniqueMalloc<char> work(static_cast<char *>(malloc(strlen(szLine) + 1)));
    if (!work)
        return 0;
    // Comment lines never match.
    if (szLine[0] == ';' || szLine[0] == '#')
        return 0;
    char *cursor = szLine;
    // This splits the caller's line in place. The key is the first non-empty piece before an '='.
    // A line without one is all key, so "port\n", once trimmed, matches "port".
    char *token = QLIBCStrSep(&cursor, "=");
    if (token == nullptr)
        return 0;
    if (QLIBCStrTrimSpace(token, work.get()) < 0)
        return 0;
    return strcmp(work.get(), szKey) == 0 ? 1 : 0;
}
