// Mounts a device on a directory unless it is already mounted there.
#include <cstring>
#include <syslog.h>

#include "qlibc_fs.h"
#include "updater.h"
#include "updt_shell.h"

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
int MountOn(const char *szDevice, const char *szDir, bool fUbifs, bool fPlain, const MountTexts &texts, int line)
{
    if (szDevice == nullptr || szDir == nullptr)
        return 255;
    char szCmd[1024];
    int ret = 255;
    if (UPDTComposeCommand(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", szDir))
        ret = UPDTRunCommand(szCmd, UPDT_TEST_EXIT_STATUS);
    if (ret != 0) {
        syslog(LOG_ERR, texts.szMkdirFailed, UPDT_SRC, line, szDir);
        return ret;
    }

    if (AlreadyMounted(szDevice, szDir)) {
        syslog(LOG_ERR, texts.szAlreadyMounted, UPDT_SRC, line, szDevice, szDir);
        return 0;
    }

    // Without a type the command keeps the two blanks after "mount".
    bool fits = fUbifs   ? UPDTComposeCommand(szCmd, sizeof(szCmd), "/bin/mount -t ubifs %s %s", szDevice, szDir)
                : fPlain ? UPDTComposeCommand(szCmd, sizeof(szCmd), "/bin/mount %s %s", szDevice, szDir)
                         : UPDTComposeCommand(szCmd, sizeof(szCmd), "/bin/mount  %s %s", szDevice, szDir);
    ret = fits ? UPDTRunCommand(szCmd, UPDT_TEST_EXIT_STATUS) : 255;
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
    return MountOn(szDevice, szDir, fUbifs != 0, false, texts, __LINE__);
}

int UPDTMountRootPartition(const char *szDevice)
{
    static const MountTexts texts = {
        "%s:%d fail to make directory :%s",
        "%s:%d already mounted. dev=%s, path=%s",
        "%s:%d mount root partition failed. devPath=%s, path=%s",
    };
    return MountOn(szDevice, "/tmpRoot", false, true, texts, __LINE__);
}
