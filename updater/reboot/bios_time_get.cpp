// Reads the BIOS clock.
#include <sys/ioctl.h>

#include "updt_reboot.h"

int UPDTBiosTimeGet(int fd, BIOS_TIME *pTime)
{
    return ioctl(fd, BIOS_IOC_TIME_GET, pTime);
}
