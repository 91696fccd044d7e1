// Stages the patch archives in the upgrade directory for the next boot.
#include <cstdio>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include "updt_log.h"
#include "updt_replace.h"
#include "updt_report.h"
#include "updt_run.h"
#include "updt_shell.h"
#include "updt_staging.h"

namespace {

// Paths and commands join the run's directories with fixed names; a path
// always fits, a command is refused by the composer when it would not.
constexpr size_t kPathSize = 4096;
static_assert(sizeof(gszPatchDir) + sizeof(gszUpgradeDir) + 64 < kPathSize, "paths are never cut");

// Unpacked, the four archives need this much room in KB, and 10 MB more.
int64_t TotalExtractSize(const UPDT_PATCH_VERSION *pPatch)
{
    return pPatch->extractSize + pPatch->packageExtractSize + pPatch->indexdbExtractSize + pPatch->hdpackImgExtractSize;
}

// Decompressed with -x; otherwise only when the upgrade directory has more
// free space than the unpacked archives and 10239 KB.
bool WantDecompression(const UPDT_PATCH_VERSION *pPatch, int fDecompress)
{
    if (fDecompress)
        return true;
    const int64_t total = TotalExtractSize(pPatch);
    if (total <= 0) {
        UPDT_LOG(LOG_ERR, "Bad parameters %lld", static_cast<long long>(total));
        return false;
    }
    struct statfs fs;
    if (statfs(gszUpgradeDir, &fs) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to statfs %s [%m]", gszUpgradeDir);
        return false;
    }
    const uint64_t freeKB = (static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize)) >> 10;
    if (freeKB > static_cast<uint64_t>(total) + 10239)
        return true;
    UPDT_LOG(LOG_ERR, "Require %llu KB > free space %llu KB", static_cast<unsigned long long>(total) + 10240,
             static_cast<unsigned long long>(freeKB));
    return false;
}

bool MoveMainArchive(void)
{
    UPDT_LOG(LOG_ERR, "Move hda1.tgz to %s", kUPDTStagedTarGz);
    char szCmd[kPathSize];
    if (UPDTExecuteFormatted(nullptr, szCmd, sizeof(szCmd), "/bin/mv -f %s/hda1.tgz %s/QiraUpgrade.tar.gz", gszPatchDir,
                             gszUpgradeDir) == 0)
        return true;
    UPDT_LOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
    return false;
}

// Decompressed under a temporary name, which takes the staged name only
// once xz has succeeded and the whole output is on the disk: the next boot
// never finds a partial archive under it.
bool DecompressMainArchive(const UPDT_PATCH_VERSION *pPatch)
{
    UPDT_LOG(LOG_ERR, "Decompress hda1.tgz to %s", kUPDTStagedTar);
    char szSrc[kPathSize], szPart[kPathSize], szOut[kPathSize];
    snprintf(szSrc, sizeof(szSrc), "%s/hda1.tgz", gszPatchDir);
    snprintf(szPart, sizeof(szPart), "%s/%s", gszUpgradeDir, kUPDTStagedTarPart);
    snprintf(szOut, sizeof(szOut), "%s/%s", gszUpgradeDir, kUPDTStagedTar);
    return UPDTDecompressArchive(szSrc, szPart, pPatch->extractSize) == 0 && UPDTReplaceCommit(szPart, szOut) == 0;
}

bool InPatchDir(const char *szName)
{
    char szPath[kPathSize];
    snprintf(szPath, sizeof(szPath), "%s/%s", gszPatchDir, szName);
    return access(szPath, F_OK) == 0;
}

// One of the other archives, moved when the patch holds it; a failure is
// only logged. `name` and `staged` are literals: the command and the line
// are formats the compiler checks.
#define MOVE_OTHER_ARCHIVE(name, staged)                                                                               \
    do {                                                                                                               \
        char szCmd[kPathSize];                                                                                         \
        if (InPatchDir(name) &&                                                                                        \
            UPDTExecuteFormatted(nullptr, szCmd, sizeof(szCmd), "/bin/mv -f %s/" name " %s/" staged, gszPatchDir,      \
                                 gszUpgradeDir) != 0)                                                                  \
            UPDT_LOG(LOG_ERR, "mv " name " to %s/" staged " fail.", gszUpgradeDir);                                    \
    } while (0)

void MoveOtherArchives(void)
{
    MOVE_OTHER_ARCHIVE("packages", "QiraUpgradePackages");
    MOVE_OTHER_ARCHIVE("indexdb.tgz", "QiraUpgradeIndexdb.tgz");
    MOVE_OTHER_ARCHIVE("qirahdpack_img.tgz", "QiraUpgradeQirahdpackImg.tgz");
}

#undef MOVE_OTHER_ARCHIVE

}  // namespace

UPDT_STEP_END UPDTStageArchives(const UPDT_PATCH_VERSION *pPatch, int fDecompress)
{
    // Whatever an earlier run left under the staged names goes first: mv
    // would move the new packages into an old QiraUpgradePackages directory,
    // and the next boot must not find an old archive beside the new one.
    UPDTRemoveUpgradeFiles();

    if (InPatchDir("hda1.tgz")) {
        bool fStaged = WantDecompression(pPatch, fDecompress) ? DecompressMainArchive(pPatch) : MoveMainArchive();
        if (!fStaged) {
            UPDTRemoveUpgradeFiles();
            UPDT_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
            return UPDTStopRollback(UPDT_FAIL_STAGING, 'C');
        }
    }
    UPDTSetProgress('C', 70);
    MoveOtherArchives();
    return UPDTGoOn('C');
}
