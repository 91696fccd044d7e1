// updater: installs a system software patch.
//
// main() is the whole control flow: it reads the platform flags, parses the
// command line, picks a mode (help, disk check, update), runs the steps of an
// update in order and ends every path of an update through one of a few end
// sequences that report the outcome as a progress value and an exit code.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <syslog.h>
#include <unistd.h>

#include "qira_boot.h"
#include "qlibc_conf.h"
#include "qlibc_proc.h"
#include "updt_analysis.h"
#include "updt_bios.h"
#include "updt_bootimg.h"
#include "updt_bootloader.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_shell.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_staging.h"
#include "updt_version.h"

namespace {

const char kNcqScript[] = "/usr/qira/etc/rc.d/J30DisableNCQ.sh";
const char kNoFlashUpdate[] = "noflashupdate";
const char kQirapkg[] = "/usr/qira/bin/qirapkg";

// How a run ends. The plain end returns to the saved directory and reports;
// success first removes the backup directory; the end with rollback first
// rolls back (when it applies) and removes the backup directory; the report
// alone only reports.
enum class RunEnd {
    Plain,
    Success,
    Rollback,
    ReportAlone
};

// Where a step ends the run: the end, the failure code and the stage.
struct RunStop {
    RunEnd end;
    int code;
    char stage;
};

struct RunState {
    int fX = 0;
    int fS = 0;
    int fR = 0;
    int fDiskCheck = 0;
    int fdSaved = -1;
    int fNoRollback = 0;
    int fBootSupport = 0;
    UPDT_PATCH_VERSION patch{};
};

void BannerPrint(void)
{
    printf("updater: installs a VXO system software patch\n");
}

void UsagePrint(void)
{
    BannerPrint();
    puts("updater [-h] [[-g][-v vol][-x]] [[-c rootfs_ready|volume_ready|share_ready][-t upgrade|migrate|restore][-p "
         "version file]] [-d vol]");
    puts(" -g: for group update");
    puts(" -c: Do configuration upgrade, give bootup event");
    puts(" -t: Do configuration upgrade, give upgrade type");
    puts(" -p: version file path for '-c' option ");
    puts(" -v: specify an avaible volume for upgrade task.");
    puts(" -x: decompress hda1.tgz to QiraUpgrade.tar, default to mv hda1.tgz to QiraUpgrade.tar.gz");
    puts(" -d: specify an upd@ter path and check version of system on disk.");
}

// The directory options name the upgrade directory, which later steps turn
// into paths of commands run as root. A name that does not fit gszUpgradeDir
// would be cut into another directory, and a relative one would depend on
// where the program was started: both are refused.
bool SetUpgradeDir(int opt, const char *szArg)
{
    const char *szWhy = nullptr;
    if (szArg[0] != '/')
        szWhy = "directory is not an absolute path";
    else if (strlen(szArg) >= sizeof(gszUpgradeDir))
        szWhy = "directory is longer than 31 characters";
    if (szWhy != nullptr) {
        UPDT_LOG(LOG_ERR, "updater: invalid argument of option [%c]: %s", opt, szWhy);
        return false;
    }
    snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", szArg);
    return true;
}

// The NCQ script of a network install; only its success is noted.
void DisableNcq(void)
{
    if (access(kNcqScript, F_OK) != 0)
        return;
    // The script's path is the whole command: nothing to compose.
    if (UPDTRunCommand(kNcqScript, UPDT_TEST_EXIT_STATUS) == 0)
        UPDT_LOG(LOG_ERR, "Disable NCQ done");
}

// -d: checks the system installed on the disk against the VERSION file in the
// upgrade directory and returns the result as the exit code.
int DiskCheck(void)
{
    if (!gfNetInstall) {
        UPDT_LOG(LOG_ERR, "Bad parameters: is network install: %d", gfNetInstall);
        return -1;
    }

    int code = 0;
    int mounted;
    if (gfUbiRootVolume) {
        mounted = UPDTMountVolume("ubi0:rootfs", UPDT_ROOT_MOUNT, 1) == 0;
        if (!mounted)
            UPDT_LOG(LOG_ERR, "Fail to mount ubifs root on [%s]", UPDT_ROOT_MOUNT);
    } else {
        mounted = UPDTMountSystemPartition() == 0;
    }

    if (!mounted) {
        code = 5;
    } else {
        UPDT_SYS_VERSION sys{};
        UPDT_PATCH_VERSION patch{};
        int err = 0;
        if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &err) != 0)
            code = 0;  // no readable system on the disk: nothing to refuse
        else if (UPDTGetPatchVersion(gszUpgradeDir, &patch, &err) != 0)
            code = err;
        else if (UPDTCheckVersion(&sys, &patch, gfNetInstall, 1, &err) != 0)
            code = err;
        else
            code = 0;
    }

    UPDTUmountForce(UPDT_ROOT_MOUNT);
    return code;
}

// Removes the backup of the boot-partition files from the upgrade directory.
void RemoveBackupDir(void)
{
    char szPath[4096];
    snprintf(szPath, sizeof(szPath), "%s/" UPDT_BACKUP_DIR_NAME, gszUpgradeDir);
    int ret = QLIBCExec("/bin/rm", "-rf", szPath, nullptr, nullptr);
    if (ret != 0)
        UPDT_LOG(LOG_ERR, "fail to remove %s [%d]", szPath, ret);
}

// The rollback of the end with rollback: the boot partition gets its old
// files back and the staged archives go. False when the boot partition cannot
// be mounted: then nothing else of the rollback runs and the backup directory
// stays.
bool Rollback(void)
{
    if (UPDTRollbackBootImages() != 0)
        return false;
    UPDTRemoveUpgradeFiles();
    return true;
}

int EndRun(RunState &run, RunEnd end, int code, char stage)
{
    bool fRemoveBackup = end == RunEnd::Success || end == RunEnd::Rollback;
    // No rollback after a skipped flash block, nor in a group update.
    if (end == RunEnd::Rollback && !run.fNoRollback && !gfGroupUpdate)
        fRemoveBackup = Rollback();
    if (fRemoveBackup)
        RemoveBackupDir();

    if (end != RunEnd::ReportAlone) {
        if (fchdir(run.fdSaved) != 0)
            code = 2;
        close(run.fdSaved);
        run.fdSaved = -1;
    }

    if (code != 0) {
        char szMsg[256];
        snprintf(szMsg, sizeof(szMsg), "Failed to accomplish the update! (errno = %d)", code);
        UPDT_LOG(LOG_ERR, "%s", szMsg);
        UPDTLogAppend(szMsg);
    }
    UPDTSetProgress(stage, -code);
    return code;
}

// The patch directory: the directory part of argv[0], or upd@te in the
// upgrade directory when the program was started without a path. False when
// it does not fit gszPatchDir.
bool SetPatchDir(const char *szArgv0)
{
    std::string_view argv0(szArgv0);
    size_t slash = argv0.rfind('/');
    int len;
    if (slash == std::string_view::npos) {
        len = snprintf(gszPatchDir, sizeof(gszPatchDir), "%s/upd@te", gszUpgradeDir);
    } else {
        std::string_view dir = argv0.substr(0, slash);
        len = snprintf(gszPatchDir, sizeof(gszPatchDir), "%.*s", static_cast<int>(dir.size()), dir.data());
    }
    return len >= 0 && static_cast<size_t>(len) < sizeof(gszPatchDir);
}

// A step of the flash block that ended the run: the plain end, or the end
// with rollback, which then applies.
RunStop FlashStop(RunState &run, int fRollback, int code, char stage)
{
    if (fRollback)
        run.fNoRollback = 0;
    return {fRollback ? RunEnd::Rollback : RunEnd::Plain, code, stage};
}

// The flash block: boot partition, boot loader and BIOS. Gives where the run
// ends when one of its steps ends it.
std::optional<RunStop> FlashBlock(RunState &run)
{
    char szMarker[sizeof(gszPatchDir) + sizeof(kNoFlashUpdate)];  // never cut
    snprintf(szMarker, sizeof(szMarker), "%s/%s", gszPatchDir, kNoFlashUpdate);
    if (access(szMarker, F_OK) == 0) {
        UPDT_LOG(LOG_ERR, "==== Skip flash update ====");
        run.fNoRollback = 1;
        return std::nullopt;
    }
    UPDT_LOG(LOG_ERR, "==== Start flash update ====");
    UPDT_LOG(LOG_ERR, "This is X86 platform");
    // Without boot-partition support (never on this platform) the NAND and
    // eMMC branches take the place of the whole block.
    if (!run.fBootSupport) {
        if (int code = UPDTBootMediaUpdate(run.fR); code != 0)
            return FlashStop(run, 0, code, 'P');
        return std::nullopt;
    }
    UPDT_BOOT_END stop = UPDTBootFirstLook();
    if (stop.code != 0)
        return FlashStop(run, stop.fRollback, stop.code, stop.stage);
    UPDTBootPatchInfoSetup();
    if (int code = UPDTBootScriptStep(); code != 0)
        return FlashStop(run, 0, code, 'P');
    stop = UPDTBootImageUpdate(run.fR);
    if (stop.code != 0)
        return FlashStop(run, stop.fRollback, stop.code, stop.stage);

    // The boot-loader upgrade ends a group update's failed verification
    // without the rollback; every other failure of these steps ends with it.
    int fRollback = 0;
    int code = UPDTFactoryUpgradeStep(&fRollback);
    if (code == 0) {
        fRollback = 1;
        code = UPDTFactorySpecialUpdateStep();
        if (code == 0)
            code = UPDTBiosUpgradeStep();
    }
    if (code != 0)
        return FlashStop(run, fRollback, code, 'P');

    UPDTSetProgress('P', 100);
    UPDT_LOG(LOG_ERR, "==== Finish flash update ====");
    run.fNoRollback = 0;
    return std::nullopt;
}

// Staging of the patch archives and the post-actions. False when hda1.tgz
// could not be staged, which ends the run.
bool PostActions(const RunState &run)
{
    UPDTSetProgress('C', 0);
    if (!run.fR && !gfGroupUpdate) {
        if (UPDTStageArchives(&run.patch, run.fX) != 0)
            return false;
        if (!gfUbiRootVolume && !QLIBCConfIsKelvarn())
            UPDTCopySystemPatchFiles();
    }
    UPDTCreateVolumeMarkers();
    UPDTSetProgress('C', 100);
    UPDT_LOG(LOG_ERR, "==== Finish updater post-action ====");
    return true;
}

// A successful run on a system of version 5.1 drops the old package tool.
void RemoveOldPackageTool(void)
{
    UPDT_SYS_VERSION sys{};
    int err = 0;
    if (UPDTGetSysVersion("/", &sys, &err) != 0)
        return;
    if (sys.majorVersion == 5 && sys.minorVersion == 1 && unlink(kQirapkg) != 0)
        UPDT_LOG(LOG_ERR, "Failed to delete qirapkg, %m");
}

}  // namespace

int main(int argc, char **argv)
{
    RunState run;

    run.fBootSupport = QIRABootInstallFlagSupported();
    gfUbiRootVolume = QLIBCConfSupportUbifsVolume();
    gfEmmcBoot = QLIBCConfKeyIsYes("support_emmc_boot");
    UPDT_LOG(LOG_ERR, "Start of the updater...");
    UPDTSetProgress('A', 0);
    UPDTLogRotate();
    UPDTLogAppend("Start of the update...");
    snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", "/volume1");

    int opt;
    while ((opt = getopt(argc, argv, "hgxsv:r:d:")) != -1) {
        switch (opt) {
        case 'h': UsagePrint(); return 0;
        case 'g': gfGroupUpdate = 1; break;
        case 'x': run.fX = 1; break;
        case 's': run.fS = 1; break;
        case 'v':
        case 'r':
        case 'd':
            if (!SetUpgradeDir(opt, optarg)) {
                UPDTSetProgress('A', -21);
                return -1;
            }
            if (opt == 'r')
                run.fR = 1;
            else if (opt == 'd')
                run.fDiskCheck = 1;
            break;
        default:
            UPDT_LOG(LOG_ERR, "updater: invalid option [%c]", opt);
            UPDTSetProgress('A', -21);
            return -1;
        }
    }

    gfNetInstall = UPDTIsNetInstall();
    if (gfNetInstall)
        DisableNcq();

    if (run.fDiskCheck)
        return DiskCheck();

    run.fdSaved = open(".", O_RDONLY | O_CLOEXEC);
    if (run.fdSaved < 0) {
        UPDT_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return EndRun(run, RunEnd::ReportAlone, 1, 'A');
    }

    if (!SetPatchDir(argc > 0 && argv[0] != nullptr ? argv[0] : "")) {
        errno = ENAMETOOLONG;
        UPDT_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return EndRun(run, RunEnd::Plain, 3, 'A');
    }
    if (chdir(gszPatchDir) != 0) {
        UPDT_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return EndRun(run, RunEnd::Plain, 3, 'A');
    }
    if (getcwd(gszPatchDir, sizeof(gszPatchDir)) == nullptr) {
        UPDT_LOG(LOG_ERR, "fail to get current directory, errno = %d, %s", errno, strerror(errno));
        return EndRun(run, RunEnd::Plain, 3, 'A');
    }

    if (!run.fR && !gfGroupUpdate) {
        int c = UPDTAnalyzePatch(gfNetInstall, &run.patch);
        if (c != 0) {
            UPDT_LOG(LOG_ERR, "fail to analyze, error = %d, %s", c, strerror(errno));
            return EndRun(run, RunEnd::Plain, c, 'A');
        }
    }

    if (std::optional<RunStop> stop = FlashBlock(run))
        return EndRun(run, stop->end, stop->code, stop->stage);
    if (!PostActions(run))
        return EndRun(run, RunEnd::Rollback, 26, 'C');

    RemoveOldPackageTool();
    char stage = run.fS ? 'S' : 'R';
    UPDTSetProgress(stage, 0);
    UPDT_LOG(LOG_ERR, "Congratulations!! The update has been completed!!");
    UPDTLogAppend("Congratulations!! The update has been completed!!");
    return EndRun(run, RunEnd::Success, 0, stage);
}
