// The names beside a file that is replaced: its temporary names and the
// name that holds the old file while the new one takes its place.
#include <cstdio>
#include <cstring>

#include "replace.h"
#include "updt_replace.h"

bool ReplaceSideName(char *szOut, size_t cbOut, const char *szTarget, const char *szSuffix)
{
    if (cbOut == 0)
        return false;
    const char *szSlash = strrchr(szTarget, '/');
    const int cchDir = szSlash == nullptr ? 0 : static_cast<int>(szSlash - szTarget) + 1;
    int n = snprintf(szOut, cbOut, "%.*s.%s.%s", cchDir, szTarget, szTarget + cchDir, szSuffix);
    if (n < 0 || static_cast<size_t>(n) >= cbOut) {
        szOut[0] = '\0';
        return false;
    }
    return true;
}

bool UPDTReplaceTempName(char *szTemp, size_t cbTemp, const char *szTarget, int iAlternate)
{
    if (cbTemp > 0)
        szTemp[0] = '\0';
    if (iAlternate < 0 || iAlternate >= kUPDTReplaceAlternates)
        return false;
    char szSuffix[16] = "new";
    if (iAlternate > 0)
        snprintf(szSuffix, sizeof(szSuffix), "new%d", iAlternate);
    return ReplaceSideName(szTemp, cbTemp, szTarget, szSuffix);
}
