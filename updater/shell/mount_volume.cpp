// Mounts a device on a directory unless it is already mounted there.
#include <cstring>
#include <syslog.h>

#include "qlibc_fs.h"
#include "updt_log.h"
#include "updt_shell.h"

namespace {

// The log lines of one mount function, each with its "%s:%d " head: the
// source file and the line of that function's call.
struct MountTexts {
    const char *szMkdirFailed;     // the directory
    const char *szAlreadyMounted;  // the device, the directory
    const char *szMountFailed;     // the device, the directory
};

bool AlreadyMounted(const char *szDevice, const char *szDir)
{
    FS_INFO *pInfo = nullptr;
    bool same = FSInfoGet(szDir, &pInfo) > 0 && pInfo != nullptr && strcmp(pInfo->szDevice, szDevice) == 0;
    FSInfoFree(pInfo);
    return same;
}

// The steps both mount functions share: mkdir -p, the already-mounted test,
// then the caller's mount command (null when it could not be composed whole:
// the runner refuses it with 255). The log lines name `line`.
int MountOn(const char *szDevice, const char *szDir, const char *szMountCmd, const MountTexts &texts, int line)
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

    ret = UPDTRunCommand(szMountCmd, UPDT_TEST_EXIT_STATUS);
    if (ret != 0)
        syslog(LOG_ERR, texts.szMountFailed, UPDT_SRC, line, szDevice, szDir);
    return ret;
}

}  // namespace

int UPDTMountVolume(const char *szDevice, const char *szDir, int fUbifs)
{
    static const MountTexts kTexts = {
        "%s:%d Fail to make directory [%s]",
        "%s:%d root [%s] is already mounted on [%s]",
        "%s:%d Fail to mount volume [%s] on [%s]",
    };
    char szMount[1024];
    // Without a type the command keeps the two blanks after "mount".
    const bool fits = fUbifs
                          ? UPDTComposeCommand(szMount, sizeof(szMount), "/bin/mount -t ubifs %s %s", szDevice, szDir)
                          : UPDTComposeCommand(szMount, sizeof(szMount), "/bin/mount  %s %s", szDevice, szDir);
    return MountOn(szDevice, szDir, fits ? szMount : nullptr, kTexts, __LINE__);
}

int UPDTMountRootPartition(const char *szDevice)
{
    static const MountTexts kTexts = {
        "%s:%d fail to make directory :%s",
        "%s:%d already mounted. dev=%s, path=%s",
        "%s:%d mount root partition failed. devPath=%s, path=%s",
    };
    char szMount[1024];
    const bool fits = UPDTComposeCommand(szMount, sizeof(szMount), "/bin/mount %s " UPDT_ROOT_MOUNT, szDevice);
    return MountOn(szDevice, UPDT_ROOT_MOUNT, fits ? szMount : nullptr, kTexts, __LINE__);
}
