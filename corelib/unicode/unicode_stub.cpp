// Placeholder entry of the Unicode module.
#include "unicode_icu.h"

int QLIBCUnicodeStub(void)
{
    return 1;
}
