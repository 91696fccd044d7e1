// The built-in boot-file table and the run's working table.
#include <syslog.h>

#include "qlibc_checksum.h"
#include "updt_bootimg.h"
#include "updt_log.h"

namespace {

// One boot file, under the same name in the patch, on the partition, in the
// backup and in the checksum merge (the third one, "vender", too: under
// split names it could never be merged nor restored); all else 0.
constexpr PATCHINFO BootFile(const char *szName, int frequired)
{
    PATCHINFO entry{};
    entry.part = szName;
    entry.file = szName;
    entry.frequired = frequired;
    return entry;
}

}  // namespace

const PATCHINFO grgBootPatchInfo[UPDT_BOOT_PATCH_INFO_COUNT] = {
    BootFile("zImage", 1),   BootFile("rd.gz", 1),   BootFile("vender", 0),  BootFile("grub_cksum.qira", 1),
    BootFile("hda1.tgz", 0), BootFile("updater", 0), BootFile("VERSION", 0), BootFile(QLIBC_CHECKSUM_FILE_NAME, 0),
};

PATCHINFO grgPatchInfo[UPDT_PATCH_INFO_MAX];
int gnPatchInfo;

void UPDTBootPatchInfoSetup(void)
{
    for (int i = 0; i < UPDT_BOOT_PATCH_INFO_COUNT; i++)
        grgPatchInfo[i] = grgBootPatchInfo[i];
    gnPatchInfo = UPDT_BOOT_PATCH_INFO_COUNT;
    UPDT_LOG(LOG_ERR, "The QiraBoot partitions exist.");
}
