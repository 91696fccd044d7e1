// Inserts a copy of a string into a string list, growing the block as needed.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qlibc_err.h"
#include "qlibc_list.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "list_insert";

namespace {

// The largest block that doubling `size` can reach while it still fits the
// int size field.
size_t ReachableSize(int size)
{
    size_t reachable = static_cast<size_t>(size);
    while (reachable <= INT_MAX / 2)
        reachable *= 2;
    return reachable;
}

}  // namespace

int QLIBCListInsert(QLIBC_LIST **ppList, int index, const char *szString)
{
    if (ppList == nullptr || *ppList == nullptr || szString == nullptr || index < 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    QLIBC_LIST *pList = *ppList;

    int position = index;
    if (pList->mode == QLIBC_LIST_SORTED || pList->mode == QLIBC_LIST_SORTED_CASE_INSENSITIVE) {
        const int found = QLIBCListBinarySearch(pList, pList->count - 1, 0, szString,
                                                pList->mode == QLIBC_LIST_SORTED_CASE_INSENSITIVE);
        position = found < 0 ? ~found : found;
    }

    // Room: the string with its NUL, its item pointer and one pointer for
    // each gap item between `count` and the position.
    size_t pointers = 1;
    if (position >= pList->count) {
        if (position == INT_MAX) {  // the count would not fit an int
            return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
        }
        pointers += static_cast<size_t>(position - pList->count);
    }
    const size_t stringBytes = strlen(szString) + 1;
    size_t room;
    if (__builtin_mul_overflow(pointers, sizeof(char *), &room))
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, -1);
    size_t needed;  // bytes of the whole block after the insertion
    if (__builtin_add_overflow(room, stringBytes, &room) ||
        __builtin_add_overflow(static_cast<size_t>(pList->size - pList->freeBytes), room, &needed) ||
        needed > ReachableSize(pList->size)) {
        return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, -1);
    }

    // Growing frees the old block: a string that lies in it (an item of this
    // very list) is kept aside first.
    qlibc::UniqueMalloc<char> keep;
    if (static_cast<size_t>(pList->freeBytes) < room) {
        const auto base = reinterpret_cast<uintptr_t>(pList);
        const auto at = reinterpret_cast<uintptr_t>(szString);
        if (at >= base && at - base < static_cast<size_t>(pList->size)) {
            keep.reset(static_cast<char *>(malloc(stringBytes)));
            if (!keep)
                return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, -1);
            memcpy(keep.get(), szString, stringBytes);
            szString = keep.get();
        }
        while (static_cast<size_t>(pList->freeBytes) < room) {
            QLIBC_LIST *pNew = QLIBCListExpand(pList);
            if (pNew == nullptr)
                return QLIBC_ERR_FAIL(QLIBC_ERR_OUT_OF_MEMORY, -1);
            *ppList = pList = pNew;
        }
    }
    pList->lowest -= stringBytes;
    memcpy(pList->lowest, szString, stringBytes);

    if (position < pList->count) {
        memmove(&pList->items[position + 1], &pList->items[position],
                static_cast<size_t>(pList->count - position) * sizeof(char *));
        ++pList->count;
    } else {
        for (int i = pList->count; i < position; ++i)
            pList->items[i] = pList->empty;
        pList->count = position + 1;
    }
    pList->items[position] = pList->lowest;
    pList->freeBytes -= static_cast<int>(room);
    return position;
}
