// updater: installs a system software patch.
//
// main() is the whole control flow: it reads the platform flags, parses the
// command line, picks a mode (help, disk check, update) and runs the steps of
// an update in order, each as long as the one before let the run go on. The
// end of the last step that ran (updt_step.h) goes to EndRun, the one place
// that turns it into an end sequence, which reports the outcome as a
// progress value and an exit code.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <syslog.h>
#include <unistd.h>

#include "qira_boot.h"
#include "qlibc_conf.h"
#include "updt_analysis.h"
#include "updt_bios.h"
#include "updt_bootimg.h"
#include "updt_bootloader.h"
#include "updt_bootmedia.h"
#include "updt_log.h"
#include "updt_replace.h"
#include "updt_shell.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_staging.h"
#include "updt_step.h"
#include "updt_version.h"

namespace {

const char kNcqScript[] = "/usr/qira/etc/rc.d/J30DisableNCQ.sh";
const char kNoFlashUpdate[] = "noflashupdate";
const char kQirapkg[] = "/usr/qira/bin/qirapkg";

// An invalid option: the exit code, and the progress value in stage A.
const int kInvalidOptionCode = -1;
const int kInvalidOptionProgress = -21;

struct RunState {
    int fX = 0;
    int fS = 0;
    int fR = 0;
    int fDiskCheck = 0;
    int fdSaved = -1;       // the directory the program was started in; -1 when it could not be saved
    int fFlashSkipped = 0;  // "noflashupdate": no rollback then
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

// The one place where the end of a run becomes its end sequence. Success
// (code 0) and the end with rollback remove the backup directory; the
// rollback itself applies only after a flash block that ran and outside a
// group update, and a rollback that cannot mount the boot partition keeps the
// backup directory. Then the return to the saved directory (none when it
// could not be saved: the report stands alone) and the final report.
int EndRun(RunState &run, UPDT_STEP_END end)
{
    bool fRemoveBackup = end.code == 0 || end.fRollback;
    if (end.code != 0 && end.fRollback && !run.fFlashSkipped && !gfGroupUpdate)
        fRemoveBackup = UPDTRollback() == 0;
    if (fRemoveBackup)
        UPDTRemoveBackupDir();

    int code = end.code;
    if (run.fdSaved >= 0) {
        if (fchdir(run.fdSaved) != 0)
            code = UPDT_FAIL_RETURN_DIR;
        close(run.fdSaved);
        run.fdSaved = -1;
    }

    if (code != 0) {
        char szMsg[256];
        snprintf(szMsg, sizeof(szMsg), "Failed to accomplish the update! (errno = %d)", code);
        UPDT_LOG(LOG_ERR, "%s", szMsg);
        UPDTLogAppend(szMsg);
    }
    UPDTSetProgress(end.stage, -code);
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

// The saved directory and the change into the patch directory, which stays
// the working directory for the rest of the run.
UPDT_STEP_END EnterPatchDir(RunState &run, const char *szArgv0)
{
    run.fdSaved = open(".", O_RDONLY | O_CLOEXEC);
    if (run.fdSaved < 0) {
        UPDT_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return UPDTStop(UPDT_FAIL_SAVE_DIR, 'A');
    }
    if (!SetPatchDir(szArgv0)) {
        errno = ENAMETOOLONG;
        UPDT_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return UPDTStop(UPDT_FAIL_PATCH_DIR, 'A');
    }
    if (chdir(gszPatchDir) != 0) {
        UPDT_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return UPDTStop(UPDT_FAIL_PATCH_DIR, 'A');
    }
    if (getcwd(gszPatchDir, sizeof(gszPatchDir)) == nullptr) {
        UPDT_LOG(LOG_ERR, "fail to get current directory, errno = %d, %s", errno, strerror(errno));
        return UPDTStop(UPDT_FAIL_PATCH_DIR, 'A');
    }
    return UPDTGoOn('A');
}

// The analysis, unless -r or -g; its error number ends the run.
UPDT_STEP_END Analysis(RunState &run)
{
    if (run.fR || gfGroupUpdate)
        return UPDTGoOn('A');
    int c = UPDTAnalyzePatch(gfNetInstall, &run.patch);
    if (c == 0)
        return UPDTGoOn('A');
    UPDT_LOG(LOG_ERR, "fail to analyze, error = %d, %s", c, strerror(errno));
    return UPDTStop(c, 'A');
}

// The flash block: boot partition, boot loader and BIOS.
UPDT_STEP_END FlashBlock(RunState &run)
{
    char szMarker[sizeof(gszPatchDir) + sizeof(kNoFlashUpdate)];  // never cut
    snprintf(szMarker, sizeof(szMarker), "%s/%s", gszPatchDir, kNoFlashUpdate);
    if (access(szMarker, F_OK) == 0) {
        UPDT_LOG(LOG_ERR, "==== Skip flash update ====");
        run.fFlashSkipped = 1;
        return UPDTGoOn('P');
    }
    UPDT_LOG(LOG_ERR, "==== Start flash update ====");
    UPDT_LOG(LOG_ERR, "This is X86 platform");
    // Without boot-partition support (never on this platform) the NAND and
    // eMMC branches take the place of the whole block.
    if (!run.fBootSupport)
        return UPDTBootMediaUpdate(run.fR);

    UPDT_STEP_END end = UPDTBootFirstLook();
    if (end.code == 0)
        end = UPDTBootScriptStep();
    if (end.code == 0)
        end = UPDTBootImageUpdate(run.fR);
    if (end.code == 0)
        end = UPDTFactoryUpgradeStep();
    if (end.code == 0)
        end = UPDTFactorySpecialUpdateStep();
    if (end.code == 0)
        end = UPDTBiosUpgradeStep();
    if (end.code != 0)
        return end;
    UPDTSetProgress('P', 100);
    UPDT_LOG(LOG_ERR, "==== Finish flash update ====");
    return end;
}

// Staging of the patch archives and the post-actions.
UPDT_STEP_END PostActions(const RunState &run)
{
    UPDTSetProgress('C', 0);
    UPDT_STEP_END end = UPDTGoOn('C');
    if (!run.fR && !gfGroupUpdate) {
        end = UPDTStageArchives(&run.patch, run.fX);
        if (end.code == 0 && !gfUbiRootVolume && !QLIBCConfIsKelvarn())
            end = UPDTCopySystemPatchFiles();
    }
    if (end.code != 0)
        return end;
    UPDTCreateVolumeMarkers();
    // What the staging and the markers left reaches the disk before the run
    // reports it done. An upgrade directory that is not there holds nothing.
    if (access(gszUpgradeDir, F_OK) == 0)
        UPDTFlushFileSystem(gszUpgradeDir);
    UPDTSetProgress('C', 100);
    UPDT_LOG(LOG_ERR, "==== Finish updater post-action ====");
    return end;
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

// The success of a run: R:0, or S:0 with -s.
UPDT_STEP_END Success(const RunState &run)
{
    RemoveOldPackageTool();
    char stage = run.fS ? 'S' : 'R';
    UPDTSetProgress(stage, 0);
    UPDT_LOG(LOG_ERR, "Congratulations!! The update has been completed!!");
    UPDTLogAppend("Congratulations!! The update has been completed!!");
    return UPDTGoOn(stage);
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
                UPDTSetProgress('A', kInvalidOptionProgress);
                return kInvalidOptionCode;
            }
            if (opt == 'r')
                run.fR = 1;
            else if (opt == 'd')
                run.fDiskCheck = 1;
            break;
        default:
            UPDT_LOG(LOG_ERR, "updater: invalid option [%c]", opt);
            UPDTSetProgress('A', kInvalidOptionProgress);
            return kInvalidOptionCode;
        }
    }

    gfNetInstall = UPDTIsNetInstall();
    if (gfNetInstall)
        DisableNcq();

    if (run.fDiskCheck)
        return UPDTDiskCheck();

    UPDT_STEP_END end = EnterPatchDir(run, argc > 0 && argv[0] != nullptr ? argv[0] : "");
    if (end.code == 0)
        end = Analysis(run);
    if (end.code == 0)
        end = FlashBlock(run);
    if (end.code == 0)
        end = PostActions(run);
    if (end.code == 0)
        end = Success(run);
    return EndRun(run, end);
}
