// Allocates an empty string list.
#include <cstdlib>

#include "qlibc_err.h"
#include "qlibc_list.h"

static const char kQlibcSource[] = "list_alloc";

QLIBC_LIST *QLIBCListAlloc(int size)
{
    if (size < QLIBC_LIST_MIN_SIZE)
        size = QLIBC_LIST_MIN_SIZE;
    auto *pList = static_cast<QLIBC_LIST *>(malloc(static_cast<size_t>(size)));
    if (pList == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, nullptr);
    // Item pointers grow up from the header and strings grow down from the end. lowest at end
    // means no string is stored yet, and the last byte holds the NUL that empty points at.
    char *end = reinterpret_cast<char *>(pList) + size;
    pList->size = size;
    pList->count = 0;
    pList->freeBytes = size - static_cast<int>(sizeof(QLIBC_LIST));
    pList->mode = 0;
    pList->lowest = end;
    pList->empty = end - 1;
    *pList->empty = '\0';
    return pList;
}
