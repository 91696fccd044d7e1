// The demo's named scenarios: each sets up the default appliance and a patch
// with the bed's own means, the way the end-to-end tests build the same cases.
#include "demo.h"

namespace demo {

namespace {

// A patch with a boot loader newer than the one on the first boot partition
// (GRUB_VERSION 3 there), so that both boot partitions change.
bed::Patch WithBootLoader(bed::Patch patch)
{
    return patch.File("QiraBootLoader.efi", "new boot loader: " + std::string(1500, 'L') + "\n")
        .File("GRUB_VER", "GRUB_VERSION=\"4\"\n");
}

// The upgrade volume /volume1, 8 MB, and a patch whose main archive unpacks
// to 12 MB of one line over and over (a few KB packed): the archive fits,
// its contents do not. (Zeros would not do: xz writes them as holes.)
bed::Patch OnSmallVolume(Setting &s)
{
    s.mounts.push_back(std::make_unique<bed::TmpfsMount>(*s.app, "/volume1", "volume1", "size=8m"));
    std::string payload;
    const std::string line = "the same line of the main archive, over and over again\n";
    while (payload.size() < (12u << 20))
        payload += line;
    bed::Patch patch;
    patch.Hda1({{"payload", payload}}).Version("extractsize", "12300");
    return patch;
}

std::vector<Scenario> Make()
{
    return {
        {"success", "a plausible patch, installed without a hitch",
         "A patch of build 7100 for the installed 5.0 (build 7000), with a newer\n"
         "kernel, ramdisk and boot loader. The second boot partition gets the new\n"
         "kernel and ramdisk, verified after a 5-second pause; the first gets the\n"
         "new boot loader; the patch's archives are staged in /volume1 for the next\n"
         "boot. Exit status 0.",
         [](Setting &s) { WithBootLoader(bed::Patch()).Build(*s.app); }},
        {"rollback", "five failed verifications, then the rollback",
         "The zImage the patch carries does not match the patch's checksum line for\n"
         "it, as after a damaged download. The new files are installed and verified\n"
         "after a 5-second pause, five times over, and fail each time; then the\n"
         "rollback puts the old files back, byte for byte, and removes the backup.\n"
         "Exit status 21 in stage P. Takes about half a minute.",
         [](Setting &s) {
             bed::Patch patch;
             patch.ChecksumText(
                 bed::ChecksumEntry("zImage", "other bytes") +
                 bed::ChecksumFile({{"rd.gz", patch.Get("rd.gz")}, {"grub_cksum.qira", patch.Get("grub_cksum.qira")}}));
             patch.Build(*s.app);
             s.run.timeout_s = 300;
         }},
        {"model", "a patch for another model, refused in the analysis",
         "The patch is made for model qira_x86_qn400, the appliance is a\n"
         "qira_x86_qn300. The analysis refuses it before anything is touched: exit\n"
         "status 12 in stage A. This refusal leaves no sentence in the message\n"
         "file; the system log names both models.",
         [](Setting &s) { bed::Patch().Version("unique", "qira_x86_qn400").Build(*s.app); }},
        {"too-old", "a system too old for the patch, refused with a message for the user",
         "The installed system is version 4.2; the patch needs 5.0 or later. The\n"
         "analysis refuses it before anything is touched: exit status 20 in stage\n"
         "A, and the message file tells the user which version to install first.",
         [](Setting &s) {
             s.app->SetSystemVersion(
                 bed::With(bed::With(bed::DefaultSystemVersion(), "majorversion", "4"), "minorversion", "2"));
             bed::Patch().Build(*s.app);
         }},
        {"small-volume", "an upgrade volume too small to unpack the main archive",
         "The upgrade volume /volume1 holds 8 MB; the patch's hda1.tgz unpacks to\n"
         "12 MB. The update goes on, but hda1.tgz is moved unchanged to\n"
         "QiraUpgrade.tar.gz instead of being decompressed to QiraUpgrade.tar (the\n"
         "system log says how much room that would have wanted). Exit status 0.",
         [](Setting &s) { OnSmallVolume(s).Build(*s.app); }},
        {"small-volume-x", "the same volume with -x, which forces the decompression",
         "As small-volume, with -x: hda1.tgz is decompressed whatever the room.\n"
         "xz fills the volume and fails; the partial QiraUpgrade.tar is removed,\n"
         "the rollback puts the old boot files back, and the backup goes. Exit\n"
         "status 26 in stage C.",
         [](Setting &s) {
             OnSmallVolume(s).Build(*s.app);
             s.run.args = {"-x"};
         }},
        {"group", "a group update (-g) that also updates the first boot partition",
         "A group update with the marker .update_qiraboot1: no analysis, no backup,\n"
         "one verification and no rollback, nothing staged (the archives stay in\n"
         "the patch directory); the first boot partition also gets the kernel, the\n"
         "ramdisk and the patch's boot menu. Exit status 0.",
         [](Setting &s) {
             bed::Patch().Marker(".update_qiraboot1").File("grub.conf", "boot menu of the patch\n").Build(*s.app);
             s.run.args = {"-g"};
         }},
    };
}

}  // namespace

const std::vector<Scenario> &Scenarios()
{
    static const std::vector<Scenario> all = Make();
    return all;
}

const Scenario *FindScenario(std::string_view name)
{
    for (const Scenario &s : Scenarios())
        if (s.name == name)
            return &s;
    return nullptr;
}

}  // namespace demo
