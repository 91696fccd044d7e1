// Adds a string at the front of a string list (at its sorted place in a sorted list).
#include "qlibc_err.h"
#include "qlibc_list.h"

static const char kQlibcSource[] = "list_prepend";

int QLIBCListPrepend(QLIBC_LIST **ppList, const char *szString)
{
    if (ppList == nullptr || *ppList == nullptr || szString == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    return QLIBCListInsert(ppList, 0, szString);
}
