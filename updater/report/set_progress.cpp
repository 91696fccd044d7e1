// Progress file: stage letter and value, e.g. "P:40:      ".
#include <cstdio>

#include "updt_report.h"

int UPDTSetProgress(char stage, int value)
{
    if (value > 100)
        value = 100;
    char szText[32];
    snprintf(szText, sizeof(szText), "%c:%d:      ", stage, value);
    return UPDTWriteFileLocked(UPDT_PROGRESS_FILE, szText, 1);
}
