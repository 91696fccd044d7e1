// The updater as it runs on an appliance whose boot library reports no
// install-flag support: the program's own main (updater/updater.cpp), linked
// with -Wl,--wrap for the one question of the run, so that its flash block
// takes the UBI branch or the eMMC branch by the platform flags. The boot
// lock itself keeps the library's answer.
extern "C" int __wrap__Z28QIRABootInstallFlagSupportedv(void)
{
    return 0;
}
