// The reboot replacement, started the way a test needs it:
//   reboot_driver --replace   UPDTReplaceReboot (copies "updater" of the working
//                             directory, this driver placed there, to /sbin/reboot)
//   reboot_driver --restore   UPDTRestoreReboot
//   NAME [ARG...]             (any other call) UPDTRebootMain with argv[0], as
//                             the program would run if it were installed as
//                             "/sbin/reboot"; the bed starts it under the name a
//                             test chooses
// The exit status is the operation's result. The updater itself never does
// any of this.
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
