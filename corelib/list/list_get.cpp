// Reads one item of a string list.
#include "qlibc_err.h"
#include "qlibc_list.h"

static const char kQlibcSource[] = "list_get";

const char *QLIBCListGet(QLIBC_LIST *pList, int index)
{
    if (index < 0 || pList == nullptr || index >= pList->count)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, nullptr);
    return pList->items[index];
}
