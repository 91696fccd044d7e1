// Volume paths: the kind and number of a volume path and the root of the
// volume or share a path lies in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "qlibc_err.h"
#include "qlibc_fs.h"

static const char kQlibcSource[] = "volume_path_parse";

namespace {

// Only the prefix's length is compared. A shorter s ends strncmp at its NUL and fails.
bool StartsWith(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Returns 1 with number and type set. Returns 0, leaving pInfo untouched, for an unknown prefix or
// a bad number, and -1 for a null argument. For example, "/volumeX12/a" gives VOLUME_TYPE_X and
// 12.
int VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    struct Prefix {
        const char *text;
        int type;
    };
    // "/volume" last: it begins every other prefix.
    static const Prefix kPrefixes[] = {
        {"/volumeX", VOLUME_TYPE_X},       {"/volumeUSB", VOLUME_TYPE_USB},
        {"/volumeSATA", VOLUME_TYPE_SATA}, {"/volumeGluster", VOLUME_TYPE_GLUSTER},
        {"/volume", VOLUME_TYPE_INTERNAL},
    };
    const Prefix *found = nullptr;
    for (const Prefix &p : kPrefixes) {
        if (StartsWith(szPath, p.text)) {
            found = &p;
            break;
        }
    }
    if (found == nullptr) {
        QLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
        return 0;
    }
    const char *rest = szPath + strlen(found->text);
    // Only these two kinds check the number: its digits must end the path or meet a '/'. So
    // "/volumeFoo", matched by "/volume", is refused.
    if (found->type == VOLUME_TYPE_INTERNAL || found->type == VOLUME_TYPE_X) {
        const char *p = rest;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p != '\0' && *p != '/') {
            QLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
            return 0;
        }
    }
    // atoi stops at the first non-digit and gives 0 when no digit leads, so "/volume" alone or
    // "/volumeSATA/satashare" yields number 0.
    pInfo->number = atoi(rest);
    pInfo->type = found->type;
    return 1;
}

// Returns 0 with szRoot and type set by the first pattern that fits, and -1 when none does.
// snprintf cuts a root longer than szRoot.
int VolumePathRootGet(const char *szPath, VOLUME_ROOT_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    char *root = pInfo->szRoot;
    const size_t cbRoot = sizeof(pInfo->szRoot);
    int v = 0, a = 0, b = 0;
    // Share directory names; bounded by the buffer.
    char szComponent[4096];

    // sscanf counts only conversions, so literals after the last one go unchecked.
    // "/volume1.snap_3/x" would satisfy the next pattern with v = 1, which is why the snapshot
    // form is tried first.
    if (sscanf(szPath, "/volume%d.snap_%d/%*s", &v, &a) == 2) {
        snprintf(root, cbRoot, "%s%d.snap_%d", "/volume", v, a);
        pInfo->type = VOLUME_TYPE_INTERNAL;
        return 0;
    }
    // A letter after "/volume" stops %d before any conversion. The USB, SATA and Gluster paths
    // therefore get 0 here and fall through.
    if (sscanf(szPath, "/volume%d/%*s", &v) == 1) {
        snprintf(root, cbRoot, "%s%d", "/volume", v);
        pInfo->type = VOLUME_TYPE_INTERNAL;
        return 0;
    }
    if (sscanf(szPath, "/volumeGluster%d/%*s", &v) == 1) {
        snprintf(root, cbRoot, "%s%d", "/volumeGluster", v);
        pInfo->type = VOLUME_TYPE_GLUSTER;
        return 0;
    }
    if (sscanf(szPath, "/volumeX%d/%*s", &v) == 1) {
        snprintf(root, cbRoot, "%s%d", "/volumeX", v);
        pInfo->type = VOLUME_TYPE_X;
        return 0;
    }
    if (sscanf(szPath, "/volumeUSB%d/usbshare%d-%d/%*s", &v, &a, &b) == 3) {
        snprintf(root, cbRoot, "%s%d/%s%d-%d", "/volumeUSB", v, "usbshare", a, b);
        pInfo->type = VOLUME_TYPE_USB;
        return 0;
    }
    // The scanset reads the first component, up to 4095 characters, leaving room for the NUL. Only
    // exactly "usbshare" is accepted, so "/volumeUSB1/usbshare/x" gives "/volumeUSB1/usbshare".
    if (sscanf(szPath, "/volumeUSB%d/%4095[^/]*/%*s", &v, szComponent) == 2 && strcmp(szComponent, "usbshare") == 0) {
        snprintf(root, cbRoot, "%s%d/%s", "/volumeUSB", v, "usbshare");
        pInfo->type = VOLUME_TYPE_USB;
        return 0;
    }
    if (sscanf(szPath, "/volumeSATA%d/satashare%d-%d/%*s", &v, &a, &b) == 3) {
        snprintf(root, cbRoot, "%s%d/%s%d-%d", "/volumeSATA", v, "satashare", a, b);
        pInfo->type = VOLUME_TYPE_SATA;
        return 0;
    }
    if (sscanf(szPath, "/volumeSATA%d/%4095[^/]*/%*s", &v, szComponent) == 2 && strcmp(szComponent, "satashare") == 0) {
        snprintf(root, cbRoot, "%s%d/%s", "/volumeSATA", v, "satashare");
        pInfo->type = VOLUME_TYPE_SATA;
        return 0;
    }
    if (sscanf(szPath, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2 && StartsWith(szPath, "/volumeSATA/satashare")) {
        snprintf(root, cbRoot, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
        pInfo->type = VOLUME_TYPE_SATA;
        return 0;
    }
    // Any other path under "/volumeSATA/satashare", such as "/volumeSATA/satashare5/x", gets the
    // bare share as its root.
    if (StartsWith(szPath, "/volumeSATA/satashare")) {
        snprintf(root, cbRoot, "%s/%s", "/volumeSATA", "satashare");
        pInfo->type = VOLUME_TYPE_SATA;
        return 0;
    }
    return -1;
}
