// The built-in list of the system patch files.
#include <cstring>
#include <syslog.h>

#include "qira_patch_file.h"
#include "qlibc_checksum.h"
#include "qlibc_err.h"

static const char kQlibcSource[] = "lib/system_patch_file_get";

const char SYSTEM_PATCH_FILE_NAMES[SYSTEM_PATCH_FILE_COUNT][SYSTEM_PATCH_FILE_SLOT] = {
    "zImage",
    "rd.gz",
    "grub_cksum.qira",
    "updater",
    "VERSION",
    "bios.ROM",
    QLIBC_CHECKSUM_FILE_NAME,
    "platform.ini",
    "H2OFFT-Lx64",
    "isfl_drv_x64.ko",
    "lfdd_drv.ko",
    "isfl_drv_x64_3_2_40.ko",
    "lfdd_drv_3_2_40.ko",
    "QiraBootLoader.efi",
};

int QIRASystemPatchFileGet(const char *szDir, char *pBuf, size_t cbBuf, int *pCount)
{
    if (szDir == nullptr || pBuf == nullptr || pCount == nullptr || cbBuf == 0) {
        QLIBC_LOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    const size_t cbCopy = cbBuf < sizeof(SYSTEM_PATCH_FILE_NAMES) ? cbBuf : sizeof(SYSTEM_PATCH_FILE_NAMES);

    // A name counts when its NUL is among the bytes copied; the last slot of
    // a size that is no multiple of 64 may be cut.
    int count = 0;
    for (const auto &slot : SYSTEM_PATCH_FILE_NAMES) {
        size_t offset = static_cast<size_t>(&slot - SYSTEM_PATCH_FILE_NAMES) * SYSTEM_PATCH_FILE_SLOT;
        if (offset + strlen(slot) >= cbCopy)
            break;
        ++count;
    }
    if (count == 0) {
        QLIBC_LOG(LOG_ERR, "buffer of %zu bytes holds no whole file name", cbBuf);
        return -1;
    }

    memcpy(pBuf, SYSTEM_PATCH_FILE_NAMES, cbCopy);
    *pCount = count;
    return 0;
}
