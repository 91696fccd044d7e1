// The hardware version text that the kernel publishes.
#include <climits>
#include <cstdio>
#include <cstring>

#include "qlibc_hw.h"
#include "qlibc_scoped.h"

int HWVersionGet(char *szBuf, size_t cbBuf)
{
    if (szBuf == nullptr)
        return -1;
    qlibc::UniqueFile fp(fopen("/proc/sys/kernel/qira_hw_version", "r"));
    if (!fp)
        return -1;
    memset(szBuf, 0, cbBuf);
    int cbRead = cbBuf > INT_MAX ? INT_MAX : static_cast<int>(cbBuf);
    if (fgets(szBuf, cbRead, fp.get()) == nullptr)
        return -1;
    // The model is what comes before "-j"; without one, the line end goes
    // too, so that the model compares equal to its name.
    char *pCut = strstr(szBuf, "-j");
    if (pCut == nullptr) {
        size_t len = strlen(szBuf);
        pCut = len > 0 && szBuf[len - 1] == '\n' ? szBuf + len - 1 : nullptr;
    }
    if (pCut != nullptr)
        *pCut = '\0';
    return 0;
}
