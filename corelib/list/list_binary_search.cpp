// Finds a string, or the place it belongs, among the items of a sorted list.
#include <cstring>

#include "qlibc_err.h"
#include "qlibc_list.h"
#include "qlibc_unicode.h"

static const char kQlibcSource[] = "list_binary_search";

int QLIBCListBinarySearch(QLIBC_LIST *pList, int high, int low, const char *szKey, int fCaseInsensitive)
{
    if (pList == nullptr || szKey == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    if (high == -1)
        return ~0;
    while (low <= high) {
        // Both ends are non-negative: this is (low + high) / 2 without overflow.
        int middle = low + (high - low) / 2;
        int cmp;
        if (fCaseInsensitive) {
            cmp = QLIBCUnicodeUTF8StrCaseCmp(szKey, pList->items[middle]);
            if (cmp == -2)
                break;
        } else {
            cmp = strcmp(szKey, pList->items[middle]);
        }
        if (cmp < 0)
            high = middle - 1;
        else if (cmp == 0)
            return middle;
        else
            low = middle + 1;
    }
    return ~low;
}
