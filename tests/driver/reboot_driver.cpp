// Starts the reboot replacement as the program would if it were installed as
// "/sbin/reboot": its exit status is UPDTRebootMain's result for argv[0].
// The updater itself never does this.
#include "updt_reboot.h"

int main(int argc, char **argv)
{
    return UPDTRebootMain(argc > 0 ? argv[0] : nullptr);
}
