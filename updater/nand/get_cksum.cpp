// The CRC and the byte count that cksum prints for a file.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/wait.h>
#include <syslog.h>

#include "qlibc_proc.h"
#include "updt_nand.h"

int UPDTGetCksum(const char *szFile, char *szCrc, char *szCount)
{
    // cksum runs without a shell: the name is one argument, whatever it holds.
    FILE *pPipe = nullptr;
    if (szFile != nullptr && szCrc != nullptr && szCount != nullptr)
        pPipe = QLIBCProcPopen("/usr/bin/cksum", "re", szFile, nullptr);
    if (pPipe == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szFile != nullptr ? szFile : "");
        return -1;
    }

    // One more character than a buffer holds tells a word that does not fit.
    char szWord[UPDT_CKSUM_WORD_SIZE + 1];
    bool fFits = true;
    for (char *szOut : {szCrc, szCount}) {
        if (fscanf(pPipe, "%16s", szWord) != 1)
            break;
        if (strlen(szWord) >= UPDT_CKSUM_WORD_SIZE) {
            fFits = false;
            break;
        }
        memcpy(szOut, szWord, strlen(szWord) + 1);
    }
    // The rest of the output is read, so that cksum is never ended by a
    // pipe that closed before it wrote everything.
    while (fgetc(pPipe) != EOF) {
    }
    int status = QLIBCProcPclose(pPipe);
    if (!fFits || status == -1 || WIFSIGNALED(status)) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szFile);
        return -1;
    }
    return 0;
}
