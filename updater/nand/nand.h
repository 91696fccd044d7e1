// What the NAND operations share (private to this folder).
#ifndef UPDT_NAND_PRIVATE_H
#define UPDT_NAND_PRIVATE_H

#include <cstddef>

#include "updt_step.h"

// Commands of the NAND tools and of the dumps.
inline constexpr size_t kNandCmdSize = 1024;
// Other commands of the branches.
inline constexpr size_t kNandTextSize = 4096;

// The raw NAND partition the part is written to as well, or null when the
// part has none.
const char *NandMtdDevice(const char *szPart);

// Erases the MTD device and writes szImage to it, with the log line of the
// step that fails; 0 or -1.
int NandRewriteMtd(const char *szDevice, const char *szImage);

#endif
