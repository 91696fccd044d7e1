// Frees a string list.
#include <cstdlib>

#include "qlibc_list.h"

void QLIBCListFree(QLIBC_LIST *pList)
{
    free(pList);
}
