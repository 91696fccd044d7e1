// The directory and the last component of a path.
#include <cstdio>
#include <cstring>

#include "replace.h"

bool ReplaceSplitPath(const char *szPath, char (&szDir)[kReplacePathSize], const char **pszName)
{
    const char *szSlash = strrchr(szPath, '/');
    int n;
    if (szSlash == nullptr)
        n = snprintf(szDir, sizeof(szDir), ".");
    else if (szSlash == szPath)
        n = snprintf(szDir, sizeof(szDir), "/");
    else
        n = snprintf(szDir, sizeof(szDir), "%.*s", static_cast<int>(szSlash - szPath), szPath);
    *pszName = szSlash == nullptr ? szPath : szSlash + 1;
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szDir)) {
        szDir[0] = '\0';
        return false;
    }
    return true;
}
