// Versions of the installed system and of the patch, and the rules that say
// whether the one may be installed over the other.
#ifndef UPDT_VERSION_H
#define UPDT_VERSION_H

#include <cstdint>

// Version of an installed system, from "/etc.defaults/qirainfo.conf" and
// "/etc.defaults/VERSION" below a root directory.
typedef struct {
    char szUnique[129];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t versionCode;  // majorVersion * 100 + minorVersion % 100
    int32_t buildNumber;
    int32_t buildPhase;
} UPDT_SYS_VERSION;

// Version of a patch, from its VERSION file; the sizes are in KB.
typedef struct {
    char szUnique[129];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t versionCode;  // majorVersion * 100 + minorVersion % 100
    int64_t extractSize;
    int64_t packageExtractSize;
    int64_t indexdbExtractSize;
    int64_t hdpackImgExtractSize;
} UPDT_PATCH_VERSION;

// Largest plausible extract size in KB (2^40 KB).
#define UPDT_MAX_EXTRACT_SIZE (INT64_C(1) << 40)

// The readers and the rules give their error numbers in *pErr: failure
// codes of the run (updt_step.h).
//
// 0, or -1 with UPDT_FAIL_SYS_UNIQUE (8) or UPDT_FAIL_SYS_VERSION (6).
int UPDTGetSysVersion(const char *szRoot, UPDT_SYS_VERSION *pSys, int *pErr);
// 0, or -1 with UPDT_FAIL_PATCH_UNIQUE (9) or UPDT_FAIL_PATCH_VERSION (7).
int UPDTGetPatchVersion(const char *szDir, UPDT_PATCH_VERSION *pPatch, int *pErr);
// 0 when the patch may go over the system, or -1 with UPDT_FAIL_MAJOR_VERSION
// (13), UPDT_FAIL_UPGRADE_FIRST (20) or UPDT_FAIL_BUILD (10).
int UPDTCheckVersion(const UPDT_SYS_VERSION *pSys, const UPDT_PATCH_VERSION *pPatch, int fNetInstall, int fStrict,
                     int *pErr);
// 1 when a is the higher version, -1 when b is, 0 when equal or one is missing.
int UPDTCompareVersionString(const char *a, const char *b);

// Conversions of the version texts: leading blanks and a sign accepted, stop
// at the first non-digit, 0 without digits, clamped to the type's limits.
int32_t UPDTVersionToInt32(const char *szText);
int64_t UPDTVersionToInt64(const char *szText);
// majorVersion * 100 + minorVersion % 100 (the remainder keeps the sign).
int32_t UPDTVersionCode(int32_t majorVersion, int32_t minorVersion);

#endif
