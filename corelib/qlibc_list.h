// String list: one heap block holding a list of strings and copies of them.
//
// Layout of the block: the header below, then the item pointers growing
// upward, the spare bytes, and the strings growing downward from the block's
// end. The block's last byte is always a NUL (`empty`), the string that gap
// items point to. The list is freed with one call to QLIBCListFree.
#ifndef QLIBC_LIST_H
#define QLIBC_LIST_H

// Insertion modes (`mode`); any other value places items like 0, at the
// caller's index.
enum {
    QLIBC_LIST_SORTED = 0x01,                   // sorted in byte order
    QLIBC_LIST_SORTED_CASE_INSENSITIVE = 0x10,  // sorted by QLIBCUnicodeUTF8StrCaseCmp
};

// Smallest block QLIBCListAlloc hands out, in bytes.
enum {
    QLIBC_LIST_MIN_SIZE = 512
};

typedef struct _tag_QLIBC_LIST_ {
    int size;       // bytes of the whole block
    int count;      // number of items
    int freeBytes;  // spare bytes between the last item pointer and `lowest`
    int mode;       // 0, QLIBC_LIST_SORTED or QLIBC_LIST_SORTED_CASE_INSENSITIVE
    char *lowest;   // lowest string stored; the block's end while none is
    char *empty;    // the block's last byte, a NUL
    char *items[];  // `count` pointers into the block
} QLIBC_LIST;

// A new empty list of `size` bytes (at least QLIBC_LIST_MIN_SIZE), or null.
QLIBC_LIST *QLIBCListAlloc(int size);
// Frees the list's block; a null list is ignored.
void QLIBCListFree(QLIBC_LIST *pList);
// The string of item `index`, valid until the next insertion; or null.
const char *QLIBCListGet(QLIBC_LIST *pList, int index);
// Inserts a copy of `szString` at `index` (in a sorted list at its sorted
// place), filling any gap up to `index` with empty items. *ppList is replaced
// when the block grows. Returns the index of the copy, or -1.
int QLIBCListInsert(QLIBC_LIST **ppList, int index, const char *szString);
// QLIBCListInsert at index `count`.
int QLIBCListAppend(QLIBC_LIST **ppList, const char *szString);
// QLIBCListInsert at index 0.
int QLIBCListPrepend(QLIBC_LIST **ppList, const char *szString);
// Searches items low..high for `szKey` (fCaseInsensitive: Unicode
// case-insensitive order, else byte order). Returns the index of an equal item
// or the bitwise complement of the index where the key belongs.
int QLIBCListBinarySearch(QLIBC_LIST *pList, int high, int low, const char *szKey, int fCaseInsensitive);
// A block of twice the size holding the same items (the old one is freed), or
// null with the old block untouched.
QLIBC_LIST *QLIBCListExpand(QLIBC_LIST *pList);

#endif
