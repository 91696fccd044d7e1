// Placeholder entry of the Unicode module.
#include "qlibc_unicode.h"

int QLIBCUnicodeStub(void)
{
    return 1;
}
