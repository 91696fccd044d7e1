// The reboot replacement on the appliance's own files:
//   updater --replace     UPDTReplaceReboot (copies "updater" of the working
//                         directory, this driver placed there, to /sbin/reboot)
//   updater --restore     UPDTRestoreReboot
//   reboot                (any other call) UPDTRebootMain with argv[0], as the
//                         program installed as /sbin/reboot would run
// The exit status is the operation's result.
#include <cstring>

#include "updt_reboot.h"

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--replace") == 0)
        return UPDTReplaceReboot();
    if (argc > 1 && strcmp(argv[1], "--restore") == 0)
        return UPDTRestoreReboot();
    return UPDTRebootMain(argc > 0 ? argv[0] : nullptr);
}
