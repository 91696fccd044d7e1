// Whether the system runs a network install.
#include <unistd.h>

#include "updt_run.h"

int UPDTIsNetInstall(void)
{
    return access("/initrd", F_OK) != 0 ? 1 : 0;
}
