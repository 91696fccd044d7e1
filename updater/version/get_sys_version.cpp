// Reads the version of the system installed below a root directory.
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "qlibc_keyvalue.h"
#include "updt_log.h"
#include "updt_step.h"
#include "updt_version.h"

namespace {
// Reads one key into `buf` (zero-filled first); true when it has a value
// that fits. A path cut short by its buffer is a failed read too.
template <size_t N>
bool ReadKey(const char *szPath, bool fPathFits, const char *szKey, char (&buf)[N])
{
    memset(buf, 0, N);
    return fPathFits && QLIBCFileGetKeyValue(szPath, szKey, buf, static_cast<int>(N), 0) > 0;
}
}  // namespace

int UPDTGetSysVersion(const char *szRoot, UPDT_SYS_VERSION *pSys, int *pErr)
{
    if (szRoot == nullptr || pSys == nullptr || pErr == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }

    char szPath[128];
    bool fFits = static_cast<size_t>(snprintf(szPath, sizeof(szPath), "%s/%s", szRoot, "/etc.defaults/qirainfo.conf")) <
                 sizeof(szPath);
    char szUnique[129];
    if (!ReadKey(szPath, fFits, "unique", szUnique)) {
        UPDT_LOG(LOG_ERR, "fail to read company in %s", szPath);
        *pErr = UPDT_FAIL_SYS_UNIQUE;
        return -1;
    }

    fFits = static_cast<size_t>(snprintf(szPath, sizeof(szPath), "%s/%s", szRoot, "/etc.defaults/VERSION")) <
            sizeof(szPath);
    char szMajor[5], szMinor[5], szBuildPhase[17], szBuildNumber[9];
    if (!ReadKey(szPath, fFits, "majorversion", szMajor)) {
        UPDT_LOG(LOG_ERR, "fail to read major version in %s", szPath);
        *pErr = UPDT_FAIL_SYS_VERSION;
        return -1;
    }
    if (!ReadKey(szPath, fFits, "minorversion", szMinor)) {
        UPDT_LOG(LOG_ERR, "fail to read minor version in %s", szPath);
        *pErr = UPDT_FAIL_SYS_VERSION;
        return -1;
    }
    if (!ReadKey(szPath, fFits, "buildphase", szBuildPhase)) {
        UPDT_LOG(LOG_ERR, "fail to read buildphase in %s", szPath);
        *pErr = UPDT_FAIL_SYS_VERSION;
        return -1;
    }
    if (!ReadKey(szPath, fFits, "buildnumber", szBuildNumber)) {
        UPDT_LOG(LOG_ERR, "fail to read buildnumber in %s", szPath);
        *pErr = UPDT_FAIL_SYS_VERSION;
        return -1;
    }

    pSys->majorVersion = UPDTVersionToInt32(szMajor);
    pSys->minorVersion = UPDTVersionToInt32(szMinor);
    pSys->buildNumber = UPDTVersionToInt32(szBuildNumber);
    pSys->buildPhase = UPDTVersionToInt32(szBuildPhase);
    pSys->versionCode = UPDTVersionCode(pSys->majorVersion, pSys->minorVersion);
    snprintf(pSys->szUnique, sizeof(pSys->szUnique), "%s", szUnique);

    if (pSys->buildNumber != 0 && pSys->versionCode > 99)
        return 0;
    UPDT_LOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, szBuildNumber, szMajor,
             szMinor);
    *pErr = UPDT_FAIL_SYS_VERSION;
    return -1;
}
