// Moves a string list into a block of twice the size.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qlibc_err.h"
#include "qlibc_list.h"

static const char kQlibcSource[] = "list_expand";

QLIBC_LIST *QLIBCListExpand(QLIBC_LIST *pList)
{
    if (pList == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, nullptr);
    // The size field is an int: a block it cannot describe is never made.
    if (pList->size > INT_MAX / 2)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    const int size = pList->size * 2;
    auto *pNew = static_cast<QLIBC_LIST *>(malloc(static_cast<size_t>(size)));
    if (pNew == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    char *end = reinterpret_cast<char *>(pNew) + size;
    pNew->size = size;
    pNew->count = pList->count;
    pNew->mode = pList->mode;
    pNew->lowest = end;
    pNew->empty = end - 1;
    *pNew->empty = '\0';

    // Every item fitted in the old block, so it fits in the new one.
    size_t freeBytes = static_cast<size_t>(size) - sizeof(QLIBC_LIST);
    for (int i = 0; i < pList->count; ++i) {
        const char *src = pList->items[i];
        freeBytes -= sizeof(char *);
        if (src == pList->empty) {
            pNew->items[i] = pNew->empty;
            continue;
        }
        const size_t bytes = strlen(src) + 1;
        pNew->lowest -= bytes;
        memcpy(pNew->lowest, src, bytes);
        pNew->items[i] = pNew->lowest;
        freeBytes -= bytes;
    }
    pNew->freeBytes = static_cast<int>(freeBytes);
    free(pList);
    return pNew;
}
