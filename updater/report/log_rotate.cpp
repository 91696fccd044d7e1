// Empties the update log at the start of a run when it has grown too large.
#include <sys/stat.h>

#include "qlibc_err.h"
#include "updt_report.h"

void UPDTLogRotate(void)
{
    struct stat st;
    if (stat(UPDT_LOG_FILE, &st) != 0)
        return;
    if (static_cast<long long>(st.st_size) > UPDT_LOG_MAX_SIZE)
        QLIBCErrorLogClear(UPDT_LOG_FILE);
}
