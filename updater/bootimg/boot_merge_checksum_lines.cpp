// The patch's checksum lines of one installed file, added to the merge file.
#include <syslog.h>

#include "qlibc_checksum.h"
#include "updt_bootimg.h"
#include "updt_log.h"
#include "updt_shell.h"

int UPDTBootMergeChecksumLines(const char *szName, char *szCmd, size_t cbCmd)
{
    // Every line of the patch's checksum file that holds the name, in any
    // case, the name read as a basic regular expression.
    if (UPDTRunFormatted(UPDT_TEST_WHOLE_STATUS, szCmd, cbCmd,
                         "/bin/grep -i %s " QLIBC_CHECKSUM_FILE_NAME " >> " UPDT_BOOT_MERGE_FILE, szName) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to get checksum. [%s]", szCmd);
        return -1;
    }
    return 0;
}
