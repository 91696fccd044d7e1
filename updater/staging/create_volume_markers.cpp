// Leaves the markers that ask the next boot to create a volume.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

#include "qlibc_keyvalue.h"
#include "qlibc_scoped.h"
#include "updt_log.h"
#include "updt_run.h"
#include "updt_staging.h"

namespace {

// Creates an empty marker in the upgrade directory; one that exists is left
// as it is.
bool CreateMarker(const char *szName)
{
    char szPath[4095] = {};
    snprintf(szPath, sizeof(szPath), "%s/%s", gszUpgradeDir, szName);
    qlibc::UniqueFd fd(open(szPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0770));
    return fd.Valid();
}

}  // namespace

void UPDTCreateVolumeMarkers(void)
{
    char szPath[4095] = {};
    snprintf(szPath, sizeof(szPath), "%s/%s", gszPatchDir, "createvolume");
    qlibc::UniqueFile createVolume(fopen(szPath, "re"));
    if (!createVolume)
        return;

    char szLine[4095] = {};
    if (fgets(szLine, sizeof(szLine), createVolume.get()) == nullptr)
        szLine[0] = '\0';
    // The size is the line without its line end (LF or CR LF): a key=value
    // file keeps one key on one line.
    size_t len = strlen(szLine);
    if (len > 0 && szLine[len - 1] == '\n')
        szLine[--len] = '\0';
    if (len > 0 && szLine[len - 1] == '\r')
        szLine[--len] = '\0';

    if (!CreateMarker(".manutil_install_package")) {
        UPDT_LOG(LOG_ERR, "create manutil_install_package failed");
        return;
    }
    if (!CreateMarker(".orvanta_install_create_vol")) {
        UPDT_LOG(LOG_ERR, "create orvanta_install_create_vol failed");
        return;
    }
    snprintf(szPath, sizeof(szPath), "%s/.manutil_volume_size", gszUpgradeDir);
    QLIBCFileSetKeyValue(szPath, "size", szLine, nullptr);
}
