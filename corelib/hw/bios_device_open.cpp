// Opens the BIOS device.
#include <fcntl.h>

#include "qlibc_hw.h"

int BiosDeviceOpen(void)
{
    return open(QLIBC_BIOS_DEVICE, O_RDWR);
}
