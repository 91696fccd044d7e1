// The temporary names of a file that is replaced.
#include <cstdio>
#include <cstring>

#include "updt_replace.h"

bool UPDTReplaceTempName(char *szTemp, size_t cbTemp, const char *szTarget, int iAlternate)
{
    if (cbTemp == 0)
        return false;
    szTemp[0] = '\0';
    if (iAlternate < 0 || iAlternate >= kUPDTReplaceAlternates)
        return false;
    const char *szSlash = strrchr(szTarget, '/');
    const int cchDir = szSlash == nullptr ? 0 : static_cast<int>(szSlash - szTarget) + 1;
    char szSuffix[16] = "";
    if (iAlternate > 0)
        snprintf(szSuffix, sizeof(szSuffix), "%d", iAlternate);
    int n = snprintf(szTemp, cbTemp, "%.*s.%s.new%s", cchDir, szTarget, szTarget + cchDir, szSuffix);
    if (n < 0 || static_cast<size_t>(n) >= cbTemp) {
        szTemp[0] = '\0';
        return false;
    }
    return true;
}
