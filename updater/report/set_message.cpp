// The message file's writers: a key written over the file's start (no caller
// in the run), and the sentence for the user under "extramsg".
#include <cstdio>

#include "qlibc_keyvalue.h"
#include "updt_report.h"

int UPDTSetMessage(const char *szKey, const char *szValue)
{
    char szText[1024];
    snprintf(szText, sizeof(szText), "%s=\"%s\"", szKey, szValue);
    return UPDTWriteFileLocked(UPDT_MESSAGE_FILE, szText, 1);
}

int UPDTSetExtraMessage(const char *szSentence)
{
    return QLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", szSentence, "%s=\"%s\"\n");
}
