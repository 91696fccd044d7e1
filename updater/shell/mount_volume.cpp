// Mounts a device on a directory unless it is already mounted there.
#include <cstring>
#include <syslog.h>

#include "qlibc_fs.h"
#include "updt_log.h"
#include "updt_shell.h"

namespace {

// The mount commands: the ubifs volume's, the plain one (which keeps the two
// blanks after "mount" of an empty type) and the system partition's.
enum class MountCommand {
    kUbifs,
    kPlain,
    kRoot,
};

// Where the steps that both mount functions share ended.
enum class MountEnd {
    kMkdirFailed,
    kAlreadyMounted,
    kMountFailed,
    kMounted,
};

bool AlreadyMounted(const char *szDevice, const char *szDir)
{
    FS_INFO *pInfo = nullptr;
    bool same = FSInfoGet(szDir, &pInfo) > 0 && pInfo != nullptr && strcmp(pInfo->szDevice, szDevice) == 0;
    FSInfoFree(pInfo);
    return same;
}

int RunMount(MountCommand command, const char *szDevice, const char *szDir)
{
    char szCmd[1024];
    switch (command) {
    case MountCommand::kUbifs:
        return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/mount -t ubifs %s %s", szDevice,
                                szDir);
    case MountCommand::kPlain:
        return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/mount  %s %s", szDevice, szDir);
    case MountCommand::kRoot:
        return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/mount %s " UPDT_ROOT_MOUNT,
                                szDevice);
    }
    return 255;
}

// mkdir -p, the already-mounted test, then the mount command; *pRet gets the
// function's result. The caller writes the line of the end in its own words.
MountEnd MountOn(const char *szDevice, const char *szDir, MountCommand command, int *pRet)
{
    char szCmd[1024];
    *pRet = UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", szDir);
    if (*pRet != 0)
        return MountEnd::kMkdirFailed;
    if (AlreadyMounted(szDevice, szDir))
        return MountEnd::kAlreadyMounted;
    *pRet = RunMount(command, szDevice, szDir);
    return *pRet != 0 ? MountEnd::kMountFailed : MountEnd::kMounted;
}

}  // namespace

int UPDTMountVolume(const char *szDevice, const char *szDir, int fUbifs)
{
    if (szDevice == nullptr || szDir == nullptr)
        return 255;
    int ret;
    switch (MountOn(szDevice, szDir, fUbifs ? MountCommand::kUbifs : MountCommand::kPlain, &ret)) {
    case MountEnd::kMkdirFailed: UPDT_LOG(LOG_ERR, "Fail to make directory [%s]", szDir); break;
    case MountEnd::kAlreadyMounted: UPDT_LOG(LOG_ERR, "root [%s] is already mounted on [%s]", szDevice, szDir); break;
    case MountEnd::kMountFailed: UPDT_LOG(LOG_ERR, "Fail to mount volume [%s] on [%s]", szDevice, szDir); break;
    case MountEnd::kMounted: break;
    }
    return ret;
}

int UPDTMountRootPartition(const char *szDevice)
{
    if (szDevice == nullptr)
        return 255;
    int ret;
    switch (MountOn(szDevice, UPDT_ROOT_MOUNT, MountCommand::kRoot, &ret)) {
    case MountEnd::kMkdirFailed: UPDT_LOG(LOG_ERR, "fail to make directory :%s", UPDT_ROOT_MOUNT); break;
    case MountEnd::kAlreadyMounted:
        UPDT_LOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevice, UPDT_ROOT_MOUNT);
        break;
    case MountEnd::kMountFailed:
        UPDT_LOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevice, UPDT_ROOT_MOUNT);
        break;
    case MountEnd::kMounted: break;
    }
    return ret;
}
