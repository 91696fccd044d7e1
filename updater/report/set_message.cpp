// Writes "key=\"value\"" over the start of the message file (no caller in the run).
#include <cstdio>

#include "updt_report.h"

int UPDTSetMessage(const char *szKey, const char *szValue)
{
    char szText[1024];
    snprintf(szText, sizeof(szText), "%s=\"%s\"", szKey, szValue);
    return UPDTWriteFileLocked(UPDT_MESSAGE_FILE, szText, 1);
}
