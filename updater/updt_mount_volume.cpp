// Mounts a device on a directory unless it is already mounted there.
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "qlibc_fs.h"
#include "updater.h"
#include "updt_execute.h"

namespace {

// The texts that differ between the general mount and the system partition's.
struct MountTexts {
    const char *szMkdirFailed;
    const char *szAlreadyMounted;
    const char *szMountFailed;
};

bool AlreadyMounted(const char *szDevice, const char *szDir)
{
    FS_INFO *pInfo = nullptr;
    bool same = FSInfoGet(szDir, &pInfo) > 0 && pInfo != nullptr && strcmp(pInfo->szDevice, szDevice) == 0;
    FSInfoFree(pInfo);
    return same;
}

// Shared by both mount functions: mkdir -p, the already-mounted test, mount.
// Their log lines name the line of the calling function.
int MountOn(const char *szDevice, const char *szDir, const char *szTypeOpt, const MountTexts &texts, int line)
{
    if (szDevice == nullptr || szDir == nullptr)
        return 255;
    char szCmd[1024];
    std::string dir = UPDTShellQuote(szDir);
    int ret = 255;
    if (UPDTFormatCommand(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", dir.c_str()))
        ret = UPDTExitStatus(system(szCmd));
    if (ret != 0) {
        syslog(LOG_ERR, texts.szMkdirFailed, UPDT_SRC, line, szDir);
        return ret;
    }

    if (AlreadyMounted(szDevice, szDir)) {
        syslog(LOG_ERR, texts.szAlreadyMounted, UPDT_SRC, line, szDevice, szDir);
        return 0;
    }

    std::string device = UPDTShellQuote(szDevice);
    bool fits = szTypeOpt != nullptr
                    ? UPDTFormatCommand(szCmd, sizeof(szCmd), "/bin/mount %s %s %s", szTypeOpt, device.c_str(), dir.c_str())
                    : UPDTFormatCommand(szCmd, sizeof(szCmd), "/bin/mount %s %s", device.c_str(), dir.c_str());
    ret = fits ? UPDTExitStatus(system(szCmd)) : 255;
    if (ret != 0)
        syslog(LOG_ERR, texts.szMountFailed, UPDT_SRC, line, szDevice, szDir);
    return ret;
}

}  // namespace

int UPDTMountVolume(const char *szDevice, const char *szDir, int fUbifs)
{
    static const MountTexts texts = {
        "%s:%d Fail to make directory [%s]",
        "%s:%d root [%s] is already mounted on [%s]",
        "%s:%d Fail to mount volume [%s] on [%s]",
    };
    return MountOn(szDevice, szDir, fUbifs ? "-t ubifs" : "", texts, __LINE__);
}

int UPDTMountRootPartition(const char *szDevice)
{
    static const MountTexts texts = {
        "%s:%d fail to make directory :%s",
        "%s:%d already mounted. dev=%s, path=%s",
        "%s:%d mount root partition failed. devPath=%s, path=%s",
    };
    return MountOn(szDevice, "/tmpRoot", nullptr, texts, __LINE__);
}
