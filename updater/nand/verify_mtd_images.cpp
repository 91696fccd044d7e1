// Verification of the NAND partitions against the files written to them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "nand.h"
#include "qlibc_proc.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_nand.h"
#include "updt_shell.h"

namespace {

// The dumps land in /tmp, writable by every user: only in a real directory
// of root's own that nobody else can write to.
bool DumpDirSafe()
{
    struct stat st;
    return lstat(UPDT_MTD_IMAGE_DIR, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What cksum prints for a path: the CRC and the byte count of its last line.
struct CksumWords {
    std::string crc;
    unsigned long long count = 0;
};

// false after its log line when cksum cannot be started, prints a line
// without a blank, prints no line at all or is killed.
bool Cksum(const std::string &path, CksumWords *words)
{
    const std::string shown = "cksum " + path;
    FILE *pPipe = QLIBCProcPopen("/usr/bin/cksum", "re", path.c_str(), nullptr);
    if (pPipe == nullptr) {
        UPDT_LOG(LOG_ERR, "Fail to popen cmd = '%s', errno=%m.", shown.c_str());
        return false;
    }
    char szLine[1024];
    bool fLine = false;
    while (QLIBCProcFgets(szLine, sizeof(szLine), pPipe) != nullptr) {
        const char *pBlank = strchr(szLine, ' ');
        if (pBlank == nullptr) {
            UPDT_LOG(LOG_ERR, "Fail to get checksum result from command [%s]", shown.c_str());
            QLIBCProcPclose(pPipe);
            return false;
        }
        words->crc.assign(szLine, static_cast<size_t>(pBlank - szLine));
        words->count = strtoull(pBlank + 1, nullptr, 0);
        fLine = true;
    }
    int status = QLIBCProcPclose(pPipe);
    if (!fLine || status == -1 || WIFSIGNALED(status)) {
        UPDT_LOG(LOG_ERR, "Fail to get checksum result from command [%s]", shown.c_str());
        return false;
    }
    return true;
}

// The first bytes of the MTD device, as many as the file has, against the
// file.
bool VerifyOne(const PATCHINFO &entry, const char *szDevice)
{
    struct stat st;
    if (stat(entry.file, &st) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to do stat to [%s]", entry.file);
        return false;
    }
    const unsigned long long cbFile = static_cast<unsigned long long>(st.st_size);

    char szCmd[kNandCmdSize];
    if (UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd),
                         "/usr/qira/bin/nanddump -l %llu -f " UPDT_MTD_IMAGE_DIR "/%s.tmp %s", cbFile, entry.file,
                         szDevice) != 0 ||
        UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd),
                         "dd if=" UPDT_MTD_IMAGE_DIR "/%s.tmp of=" UPDT_MTD_IMAGE_DIR "/%s bs=1 count=%llu", entry.file,
                         entry.file, cbFile) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to do command [%s]", szCmd);
        return false;
    }

    CksumWords dump, file;
    if (!Cksum(std::string(UPDT_MTD_IMAGE_DIR "/") + entry.file, &dump) || !Cksum(entry.file, &file))
        return false;
    // The dump is cut to the file's length, so the counts always agree: the
    // CRCs tell the bytes apart.
    if (dump.count != file.count || dump.crc != file.crc) {
        UPDT_LOG(LOG_ERR, "Checksum of [%s] and MTD [%s] are not match.", entry.file, entry.part);
        return false;
    }
    return true;
}

}  // namespace

int UPDTVerifyMtdImages(void)
{
    static const char kMkdir[] = "mkdir -p " UPDT_MTD_IMAGE_DIR;
    if (UPDTRunCommand(kMkdir, UPDT_TEST_EXIT_STATUS) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to do command [%s]", kMkdir);
        return -1;
    }
    if (!DumpDirSafe()) {
        UPDT_LOG(LOG_ERR, "[%s] is not a directory that only root can write", UPDT_MTD_IMAGE_DIR);
        return -1;
    }
    for (int i = 0; i < gnPatchInfo; i++) {
        const PATCHINFO &entry = grgPatchInfo[i];
        const char *szDevice = entry.fneedupdate == 1 ? NandMtdDevice(entry.part) : nullptr;
        if (szDevice != nullptr && !VerifyOne(entry, szDevice))
            return -1;
    }
    return 0;
}
