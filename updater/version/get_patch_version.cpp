// Reads the version and the extract sizes of a patch from its VERSION file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "qlibc_keyvalue.h"
#include "updt_log.h"
#include "updt_step.h"
#include "updt_version.h"

namespace {
template <size_t N>
bool ReadKey(const char *szPath, const char *szKey, char (&buf)[N])
{
    memset(buf, 0, N);
    return QLIBCFileGetKeyValue(szPath, szKey, buf, static_cast<int>(N), 0) > 0;
}

// One of the four extract sizes: its key, what the log line of a failed read
// calls it and where the value goes.
struct SizeKey {
    const char *szKey;
    const char *szWhat;
    int64_t UPDT_PATCH_VERSION::*pField;
};
}  // namespace

int UPDTGetPatchVersion(const char *szDir, UPDT_PATCH_VERSION *pPatch, int *pErr)
{
    if (szDir == nullptr || pPatch == nullptr || pErr == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }

    char szPath[512];
    bool fFits = static_cast<size_t>(snprintf(szPath, sizeof(szPath), "%s/%s", szDir, "VERSION")) < sizeof(szPath);
    struct stat st;
    if (!fFits || stat(szPath, &st) != 0 || st.st_size == 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR)) {
        UPDT_LOG(LOG_ERR, "the file [%s]", szPath);
        *pErr = UPDT_FAIL_PATCH_VERSION;
        return -1;
    }

    char szUnique[129];
    if (!ReadKey(szPath, "unique", szUnique)) {
        *pErr = UPDT_FAIL_PATCH_UNIQUE;
        return -1;
    }

    char szMajor[5], szMinor[5], szBuildPhase[17], szBuildNumber[9];
    if (!ReadKey(szPath, "majorversion", szMajor)) {
        UPDT_LOG(LOG_ERR, "Fail to read new major version");
        *pErr = UPDT_FAIL_PATCH_VERSION;
        return -1;
    }
    if (!ReadKey(szPath, "minorversion", szMinor)) {
        UPDT_LOG(LOG_ERR, "Fail to read new minor version");
        *pErr = UPDT_FAIL_PATCH_VERSION;
        return -1;
    }
    if (!ReadKey(szPath, "buildphase", szBuildPhase)) {
        UPDT_LOG(LOG_ERR, "Fail to read new build phase");
        *pErr = UPDT_FAIL_PATCH_VERSION;
        return -1;
    }
    if (!ReadKey(szPath, "buildnumber", szBuildNumber)) {
        UPDT_LOG(LOG_ERR, "Fail to read new build number");
        *pErr = UPDT_FAIL_PATCH_VERSION;
        return -1;
    }

    static const SizeKey kSizes[] = {
        {"extractsize", "patch", &UPDT_PATCH_VERSION::extractSize},
        {"packageextractsize", "package", &UPDT_PATCH_VERSION::packageExtractSize},
        {"indexdbextractsize", "indexdb", &UPDT_PATCH_VERSION::indexdbExtractSize},
        {"qirahdpackimgextractsize", "qirahdpack", &UPDT_PATCH_VERSION::hdpackImgExtractSize},
    };
    int64_t sizes[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        char szSize[128];
        if (!ReadKey(szPath, kSizes[i].szKey, szSize)) {
            UPDT_LOG(LOG_ERR, "Fail to get %s size", kSizes[i].szWhat);
            *pErr = UPDT_FAIL_PATCH_VERSION;
            return -1;
        }
        // A size no disk can hold would overflow the space test or stall
        // the staging progress: the VERSION file is broken.
        sizes[i] = UPDTVersionToInt64(szSize);
        if (sizes[i] < 0 || sizes[i] > UPDT_MAX_EXTRACT_SIZE) {
            UPDT_LOG(LOG_ERR, "bad %s in [%s]: %s", kSizes[i].szKey, szPath, szSize);
            *pErr = UPDT_FAIL_PATCH_VERSION;
            return -1;
        }
    }

    snprintf(pPatch->szUnique, sizeof(pPatch->szUnique), "%s", szUnique);
    pPatch->majorVersion = UPDTVersionToInt32(szMajor);
    pPatch->minorVersion = UPDTVersionToInt32(szMinor);
    pPatch->buildPhase = UPDTVersionToInt32(szBuildPhase);
    pPatch->buildNumber = UPDTVersionToInt32(szBuildNumber);
    pPatch->versionCode = UPDTVersionCode(pPatch->majorVersion, pPatch->minorVersion);
    for (size_t i = 0; i < 4; ++i)
        pPatch->*kSizes[i].pField = sizes[i];

    if (pPatch->buildNumber != 0 && pPatch->versionCode > 99)
        return 0;
    UPDT_LOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", szPath, szBuildNumber, szMajor,
             szMinor);
    *pErr = UPDT_FAIL_PATCH_VERSION;
    return -1;
}
