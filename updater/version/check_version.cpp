// The rules that decide whether a patch may be installed over a system.
#include <cstdio>
#include <syslog.h>

#include "updt_log.h"
#include "updt_report.h"
#include "updt_step.h"
#include "updt_version.h"

int UPDTCheckVersion(const UPDT_SYS_VERSION *pSys, const UPDT_PATCH_VERSION *pPatch, int fNetInstall, int fStrict,
                     int *pErr)
{
    if (pSys == nullptr || pPatch == nullptr || pErr == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }

    if (pSys->majorVersion <= 1 || pPatch->majorVersion <= 1) {
        UPDT_LOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", pSys->majorVersion, pPatch->majorVersion);
        *pErr = UPDT_FAIL_MAJOR_VERSION;
        return -1;
    }

    // A system this old has to be upgraded step by step: tell the user to
    // which version first.
    if (!fNetInstall && pSys->versionCode <= 499) {
        UPDT_LOG(LOG_ERR, "orgVXOVersion=%d", pSys->versionCode);
        const char *szSentence;
        if (pSys->versionCode <= 200)
            szSentence = "Please upgrade to VXO 2.1 first.";
        else if (pSys->versionCode <= 402)
            szSentence = "Please upgrade to VXO 4.3 first.";
        else
            szSentence = "Please upgrade to VXO 5.0 first.";
        UPDTSetExtraMessage(szSentence);
        *pErr = UPDT_FAIL_UPGRADE_FIRST;
        return -1;
    }

    UPDT_LOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", pSys->buildNumber, pPatch->buildNumber);
    bool fBuildOk =
        (fNetInstall || fStrict) ? pPatch->buildNumber >= pSys->buildNumber : pPatch->buildNumber > pSys->buildNumber;
    if (!fBuildOk) {
        *pErr = UPDT_FAIL_BUILD;
        return -1;
    }

    char szLine[256];
    snprintf(szLine, sizeof(szLine), "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d", pSys->majorVersion,
             pSys->minorVersion, pSys->buildPhase, pSys->buildNumber, pPatch->majorVersion, pPatch->minorVersion,
             pPatch->buildPhase, pPatch->buildNumber);
    UPDTLogAppend(szLine);
    return 0;
}
