// The built-in list of the system patch files: the files of a patch that the
// updater keeps on the system partition for a later system migration.
#ifndef QIRA_PATCH_FILE_H
#define QIRA_PATCH_FILE_H

#include <stddef.h>

enum {
    SYSTEM_PATCH_FILE_COUNT = 14,
    SYSTEM_PATCH_FILE_SLOT = 64,  // bytes per name: the name, its NUL, zeros
};

// The names in their order, each in a zero-filled 64-byte slot (896 bytes).
extern const char SYSTEM_PATCH_FILE_NAMES[SYSTEM_PATCH_FILE_COUNT][SYSTEM_PATCH_FILE_SLOT];

// Copies the first min(cbBuf, 896) bytes of the list into pBuf (bytes beyond
// them are left as they were) and sets *pCount to the number of names copied
// whole, NUL included: a caller reads no more than *pCount slots. 0, or -1
// with nothing copied when an argument is null, cbBuf is 0 or the buffer
// holds no whole name. The list does not depend on the directory.
int QIRASystemPatchFileGet(const char *szDir, char *pBuf, size_t cbBuf, int *pCount);

#endif
