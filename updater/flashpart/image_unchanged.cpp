// The unchanged-image test of the boot loader's image against /dev/mtd0.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "flashpart.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_shell.h"

namespace {

// The CRC and the byte count of a path; false when cksum gave no CRC.
bool Cksum(const char *szPath, char (&szCrc)[UPDT_CKSUM_WORD_SIZE], char (&szCount)[UPDT_CKSUM_WORD_SIZE])
{
    szCrc[0] = szCount[0] = '\0';
    return UPDTGetCksum(szPath, szCrc, szCount) == 0 && szCrc[0] != '\0';
}

// The image copied into the buffer file and filled with 0xFF up to the
// device's length. The buffer file sits in world-writable /tmp: it is made
// anew, never through a link planted at its name, and nobody else can swap
// root's file there while cp writes it.
bool FillBuffer(const char *szImage, uint64_t cbImage, uint64_t cbDevice)
{
    qlibc::UniqueFd fd = qlibc::CreateAnew(UPDT_IMAGE_BUFFER_FILE, 0600);
    if (!fd.Valid() || fd.Close() != 0)
        return false;

    char szCmd[kFlashCmdSize];
    const int ret =
        UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "/bin/cp %s " UPDT_IMAGE_BUFFER_FILE, szImage);
    if (ret != 0) {
        UPDT_LOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szImage, ret);
        return false;
    }

    fd.Reset(open(UPDT_IMAGE_BUFFER_FILE, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return false;
    unsigned char rgErased[4096];
    memset(rgErased, 0xFF, sizeof(rgErased));
    for (uint64_t cbLeft = cbDevice > cbImage ? cbDevice - cbImage : 0; cbLeft > 0;) {
        const size_t cb = static_cast<size_t>(std::min<uint64_t>(cbLeft, sizeof(rgErased)));
        if (write(fd.Get(), rgErased, cb) != static_cast<ssize_t>(cb))
            return false;
        cbLeft -= cb;
    }
    return fd.Close() == 0;
}

// A CRC that cannot be taken counts as a change: the image is written.
bool SameAsDevice(const char *szImage, uint64_t cbImage)
{
    char szDevice[32];
    snprintf(szDevice, sizeof(szDevice), "%s%d", "/dev/mtd", 0);
    char szDeviceCrc[UPDT_CKSUM_WORD_SIZE], szDeviceCount[UPDT_CKSUM_WORD_SIZE];
    if (!Cksum(szDevice, szDeviceCrc, szDeviceCount) ||
        !FillBuffer(szImage, cbImage, strtoull(szDeviceCount, nullptr, 10)))
        return false;
    char szCrc[UPDT_CKSUM_WORD_SIZE], szCount[UPDT_CKSUM_WORD_SIZE];
    return Cksum(UPDT_IMAGE_BUFFER_FILE, szCrc, szCount) && strcmp(szCrc, szDeviceCrc) == 0;
}

}  // namespace

bool FlashImageUnchanged(const char *szImage, uint64_t cbImage)
{
    const bool fUnchanged = SameAsDevice(szImage, cbImage);
    unlink(UPDT_IMAGE_BUFFER_FILE);
    if (fUnchanged)
        syslog(LOG_ERR, "Skipping %s due to the checksum matches", szImage);
    return fUnchanged;
}
