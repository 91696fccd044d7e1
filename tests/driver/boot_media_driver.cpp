// The updater as it runs on an appliance whose boot library reports no
// install-flag support: the program's own main (updater/updater.cpp), linked
// with -Wl,--wrap=QIRABootInstallFlagSupported for the one question of the
// run, so that its flash block takes the UBI branch or the eMMC branch by the
// platform flags. The boot lock itself keeps the library's answer (the wrap
// reaches only calls from other objects than the library's own).
#include "qira_boot.h"

extern "C" int __wrap_QIRABootInstallFlagSupported(void)
{
    return 0;
}
