// Replaces the boot loader on the first boot partition when the installed
// build and the boot-loader versions of the partition and the patch call for
// it.
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "bootloader_files.h"
#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "qlibc_hw.h"
#include "qlibc_keyvalue.h"
#include "qlibc_proc.h"
#include "updt_bootloader.h"
#include "updt_log.h"
#include "updt_replace.h"
#include "updt_shell.h"
#include "updt_version.h"

namespace {

const char kSysVersionFile[] = "/etc.defaults/VERSION";

// The old version when the patch carries no boot loader, and when the
// partition's version is unknown.
const int kOldVersionNoLoader = 5566;
const int kOldVersionUnknown = 9999;
// The new version when the patch's is unknown.
const int kNewVersionUnknown = -1;
// Installed builds below this one take the boot loader whatever the versions.
const int kBuildAlwaysUpdated = 5566;

// Models that never take the boot loader.
const char *const kModelsWithoutUpgrade[] = {"MX530+", "KT40271zr+"};

// A boot-loader version read as a number: 1 to 99, else `unknown`.
int GrubVersionIn(const char *szValue, int unknown)
{
    int32_t version = UPDTVersionToInt32(szValue);
    return version >= 1 && version <= 99 ? version : unknown;
}

// The value of GRUB_VERSION in the file at szPath into szValue ("" for an
// absent key); false when the file cannot be read.
bool GrubVersionRead(const char *szPath, char *szValue, int cbValue)
{
    memset(szValue, 0, static_cast<size_t>(cbValue));
    return QLIBCFileGetKeyValue(szPath, "GRUB_VERSION", szValue, cbValue, 0) >= 0;
}

// The version of the partition's GRUB_VER, the partition mounted. Without
// one the patch's is put there first, so that the versions compare equal.
int OldVersionOfMounted(void)
{
    if (access(UPDT_PART1_GRUB_VER, F_OK) != 0) {
        UPDT_LOG(LOG_ERR, "GRUB version file %s does not exist", UPDT_PART1_GRUB_VER);
        if (access(UPDT_GRUB_VER_NAME, F_OK) != 0) {
            UPDT_LOG(LOG_ERR, "new GRUB version file does not exist");
            return kOldVersionUnknown;
        }
        UPDTReplaceFileWith(UPDT_PART1_GRUB_VER, UPDT_GRUB_VER_NAME, [](const char *szTo) {
            if (szTo == nullptr)
                return UPDTRunCommand("cp -af " UPDT_GRUB_VER_NAME " " UPDT_PART1_GRUB_VER, UPDT_TEST_EXIT_STATUS);
            char szCmd[1024];
            return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "cp -af " UPDT_GRUB_VER_NAME " %s",
                                    szTo);
        });
    }
    char szValue[1024];
    if (!GrubVersionRead(UPDT_PART1_GRUB_VER, szValue, sizeof(szValue))) {
        UPDT_LOG(LOG_ERR, "Failed to get old GRUB version");
        return kOldVersionUnknown;
    }
    return GrubVersionIn(szValue, kOldVersionUnknown);
}

// The boot-loader version on the partition.
int OldVersion(void)
{
    qiraboot::ScopedBootMount boot(QIRABootPart1Mount(), QIRABootPart1Umount);
    if (!boot.Held()) {
        UPDT_LOG(LOG_ERR, "Failed to mount factory partition");
        return kOldVersionUnknown;
    }
    return OldVersionOfMounted();
}

// The boot-loader version of the patch.
int NewVersion(void)
{
    if (access(UPDT_GRUB_VER_NAME, F_OK) != 0) {
        UPDT_LOG(LOG_ERR, "GRUB version file does not exist");
        return kNewVersionUnknown;
    }
    char szValue[1024];
    if (!GrubVersionRead(UPDT_GRUB_VER_NAME, szValue, sizeof(szValue))) {
        UPDT_LOG(LOG_ERR, "Failed to get build number");
        return kNewVersionUnknown;
    }
    return GrubVersionIn(szValue, kNewVersionUnknown);
}

// Writes the boot loader's lines of the patch's checksum file to a new file
// at UPDT_LOADER_CHECKSUM_TMP, with grep run without a shell in the patch
// directory, where checksum.qira is found. The name lies in world-writable
// /tmp: the file is made anew, never through a link planted there. Returns
// grep's exit status (128 plus the signal that ended it), or 255 when it
// could not be run.
int LoaderChecksumExtract(void)
{
    const char *const argv[] = {"/bin/grep", "-i", UPDT_LOADER_NAME, QLIBC_CHECKSUM_FILE_NAME, nullptr};
    return UPDTExitStatus(QLIBCProcSpawnToFile(argv, UPDT_LOADER_CHECKSUM_TMP, 0666));
}

// Writes the boot loader and its checksum file into the mounted partition's
// "EFI/boot/": 1, or -1 at the first failure.
int LoaderReplace(void)
{
    int ret = LoaderChecksumExtract();
    if (ret != 0) {
        UPDT_LOG(LOG_ERR, "Failed to get checksum, Error[%d]", ret);
        return -1;
    }
    UPDTRunCommand("/bin/mkdir -p " UPDT_PART1_LOADER_DIR, UPDT_TEST_EXIT_STATUS);
    // Each through a temporary name: the boot loader first, then its
    // checksum file; the partition's GRUB_VER moves on last, after the
    // verification.
    char szCmd[1024];
    ret = UPDTReplaceFileWith(UPDT_PART1_LOADER, UPDT_LOADER_NAME, [&](const char *szTo) {
        if (szTo == nullptr)
            return UPDTRunCommand("/bin/cp -af " UPDT_LOADER_NAME " " UPDT_PART1_LOADER_DIR, UPDT_TEST_EXIT_STATUS);
        return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/cp -af " UPDT_LOADER_NAME " %s",
                                szTo);
    });
    if (ret != 0) {
        UPDT_LOG(LOG_ERR, "Failed to update GRUB, Error[%d]", ret);
        return -1;
    }
    ret = UPDTReplaceFileWith(UPDT_PART1_LOADER_CHECKSUM, UPDT_LOADER_CHECKSUM_TMP, [&](const char *szTo) {
        if (szTo == nullptr)
            return UPDTRunCommand("/bin/cp -af " UPDT_LOADER_CHECKSUM_TMP " " UPDT_PART1_LOADER_CHECKSUM,
                                  UPDT_TEST_EXIT_STATUS);
        return UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd),
                                "/bin/cp -af " UPDT_LOADER_CHECKSUM_TMP " %s", szTo);
    });
    if (ret != 0) {
        UPDT_LOG(LOG_ERR, "Failed to update checksum, Error[%d]", ret);
        return -1;
    }
    return 1;
}

}  // namespace

int UPDTFactoryUpgrade(void)
{
    int oldVersion = 0;
    if (access(UPDT_LOADER_NAME, F_OK) != 0) {
        UPDT_LOG(LOG_ERR, "GRUB upgrade needed file %s does not exist", UPDT_LOADER_NAME);
        oldVersion = kOldVersionNoLoader;
    }

    char szHwVersion[32];
    if (HWVersionGet(szHwVersion, sizeof(szHwVersion)) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to get HW version");
        return 0;
    }
    szHwVersion[sizeof(szHwVersion) - 1] = '\0';
    for (const char *szModel : kModelsWithoutUpgrade) {
        if (strcmp(szHwVersion, szModel) == 0) {
            UPDT_LOG(LOG_ERR, "This model %s needs no factory upgrade", szHwVersion);
            return 0;
        }
    }

    char szBuild[1024] = {};
    if (QLIBCFileGetKeyValue(kSysVersionFile, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to get build number");
        return 0;
    }

    if (oldVersion == 0)
        oldVersion = OldVersion();
    int newVersion = NewVersion();
    int build = UPDTVersionToInt32(szBuild);

    qiraboot::ScopedBootMount boot(QIRABootPart1Mount(), QIRABootPart1Umount);
    if (!boot.Held()) {
        UPDT_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    if (build >= kBuildAlwaysUpdated && oldVersion >= newVersion)
        return 0;
    return LoaderReplace();
}
