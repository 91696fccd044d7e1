// The progress value of one poll of the decompression.
#include "updt_staging.h"

int UPDTDecompressProgress(int64_t llOutputBytes, int64_t llExtractSizeKB)
{
    if (llExtractSizeKB <= 0)
        return 0;
    const int64_t llKB = llOutputBytes / 1024;
    const int percent = static_cast<int>(llKB * 100 / llExtractSizeKB);
    // The double 0.7 lies just below seven tenths, and the product is taken
    // in extended precision before it is truncated: a multiple of ten gives
    // one less than seven tenths of it, as the appliance has always shown.
    const long double value = static_cast<long double>(percent) * static_cast<long double>(0.7);
    return static_cast<int>(value);
}
