// The BIOS upgrade as an entry point of its own.
#include "updt_bios.h"

int UPDTBiosUpgradeEntry(void)
{
    return UPDTBiosUpgrade();
}
