// Runs the patch's BIOS flash tool on the patch's BIOS image, with the kernel
// modules and device nodes it needs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "updt_bios.h"
#include "updt_log.h"
#include "updt_shell.h"

namespace {

// One of the tool's kernel modules: its file in "/lib/modules" (also the
// name of the patch's build for most kernel releases), the patch's build for
// releases that contain "3.2.40", and its name once loaded.
struct BiosModule {
    const char *szInstalled;
    const char *szName;
    const char *szName3240;
    const char *szLoaded;
};

// In the order they are copied, loaded and unloaded.
const BiosModule kModules[] = {
    {"/lib/modules/isfl_drv_x64.ko", "isfl_drv_x64.ko", "isfl_drv_x64_3_2_40.ko", "isfl_drv"},
    {"/lib/modules/lfdd_drv.ko", "lfdd_drv.ko", "lfdd_drv_3_2_40.ko", "lfdd_drv"},
};

// The device nodes the tool opens.
struct BiosNode {
    const char *szPath;
    unsigned int major;
    unsigned int minor;
};

const BiosNode kNodes[] = {
    {"/dev/mem", 1, 1},
    {"/dev/isfl", 100, 0},
};

const char kTool[] = "H2OFFT-Lx64";
const char kToolConfig[] = "platform.ini";
// The tool, run by its relative path in the patch directory.
const char kToolCommand[] = "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N";

bool ModulesInstalled(void)
{
    for (const BiosModule &module : kModules)
        if (access(module.szInstalled, F_OK) != 0)
            return false;
    return true;
}

// Copies both modules from the patch directory `szCwd` into "/lib/modules",
// the build that fits the kernel release; false at the first that fails. The
// paths go to cp as they are, without a shell; one that does not fit its
// buffer is not copied at all.
bool ModulesCopy(const char *szCwd, const char *szRelease)
{
    const bool f3240 = strstr(szRelease, "3.2.40") != nullptr;
    if (!f3240)
        UPDT_LOG(LOG_ERR, "Can't find correct isfl and lfdd driver, insert current isfl and lfdd");
    for (const BiosModule &module : kModules) {
        char szSource[4096];
        int len = snprintf(szSource, sizeof(szSource), "%s/%s", szCwd, f3240 ? module.szName3240 : module.szName);
        if (len < 0 || static_cast<size_t>(len) >= sizeof(szSource) ||
            QLIBCExec("/bin/cp", szSource, module.szInstalled, nullptr, nullptr) != 0) {
            UPDT_LOG(LOG_ERR, "driver module copy fail");
            return false;
        }
    }
    return true;
}

// Creates the device nodes that are missing; an existing one is used as it
// is. False at the first that cannot be created.
bool NodesMake(void)
{
    for (const BiosNode &node : kNodes) {
        if (mknod(node.szPath, S_IFCHR | 0640, makedev(node.major, node.minor)) != 0 && errno != EEXIST) {
            UPDT_LOG(LOG_ERR, "fail to mknod %s, errno=%d", node.szPath, errno);
            return false;
        }
    }
    return true;
}

// Everything up to and including the tool's run; 0, or -1 at the first
// failure. The modules are unloaded by the caller whatever happened here.
int ToolRun(void)
{
    struct utsname uts;
    if (uname(&uts) != 0) {
        UPDT_LOG(LOG_ERR, "fail to get architecture type");
        return -1;
    }
    char szCwd[4096];
    if (getcwd(szCwd, sizeof(szCwd)) == nullptr) {
        UPDT_LOG(LOG_ERR, "fail to get current directory, errno=%d", errno);
        return -1;
    }
    if (!ModulesInstalled() && !ModulesCopy(szCwd, uts.release))
        return -1;
    if (access(kToolConfig, F_OK) != 0 || access(kTool, F_OK) != 0 || !ModulesInstalled()) {
        UPDT_LOG(LOG_ERR, "Bios upgrade needed file is not exist");
        return -1;
    }
    if (!NodesMake())
        return -1;
    for (const BiosModule &module : kModules) {
        if (QLIBCExec("/sbin/insmod", module.szInstalled, nullptr, nullptr, nullptr) != 0) {
            UPDT_LOG(LOG_ERR, "insert module failed!");
            return -1;
        }
    }
    // A tool ended by a signal reads as 128 plus the signal: never one of the
    // statuses that count as success.
    int ret = UPDTRunCommand(kToolCommand, UPDT_TEST_EXIT_STATUS);
    if (ret == 0 || ret == 5 || ret == 7)
        return 0;
    UPDT_ERR_RECORD(QLIBC_ERR_EXEC_FAILED);
    UPDT_LOG(LOG_ERR, "%s failed!", kToolCommand);
    return -1;
}

}  // namespace

int UPDTBiosUpgrade(void)
{
    int ret = ToolRun();
    for (const BiosModule &module : kModules)
        QLIBCExec("/sbin/rmmod", module.szLoaded, nullptr, nullptr, nullptr);
    return ret;
}
