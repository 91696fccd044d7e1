// The virtual appliance's files, made by the bed's own builders (tests/bed)
// so that the guest and the simulated appliance start from the same appliance
// and the same patches, with checksum lines from the bed's one oracle:
//
//   guest_files OUT_DIR PROGRAMS_DIR
//
// PROGRAMS_DIR holds the test drivers (tests/driver) whose bytes a patch's
// checksum file covers. tests/vm/image runs it and puts OUT_DIR into the
// guest's root as /vm/files:
//
//   appliance/etc.defaults/VERSION, qirainfo.conf   the running system's files
//   appliance/qirainfo.conf.KEY   the platform with KEY "yes" (the branches of
//                                 other boot media)
//   appliance/kernel/NAME         the kernel files under /proc/sys/kernel
//   devices/NAME/...              what each device holds (the boot partitions'
//                                 old sets, the system partition's identity)
//   devices/list                  "NAME FSTYPE", one device a line
//   patches/NAME/...              a patch, without its program and stand-ins
//   patches/NAME.program          the test program placed as "updater" (by its
//                                 name in PROGRAMS_DIR, "updater": the
//                                 shipped program), whose bytes the
//                                 checksum file covers where it names it
//   patches/NAME.stand-ins        the names that are stand-ins, one a line
//   sets/NAME/...                 old sets that a group puts on the boot
//                                 partitions: the second's files at the top,
//                                 the first's under boot1/
//   sets/boot2-files, boot1-files the files of a set, one a line: the
//                                 second boot partition's (its checksum file
//                                 last), the first's
//   archives/hda1-big.tgz         a main archive that unpacks to 8 MiB
//   system-patch-files            the library's system patch files, one a line
//
// Exit status 0, or 1 with a line on standard error.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bed.h"
#include "files.h"
#include "system_patch_files.h"

namespace {

// The two directories, through descriptors opened first: the bed's builders
// of archives move this process into a namespace of its own with a tmpfs over
// /tmp, where a build may lie.
std::string gOut;
std::string gPrograms;

[[noreturn]] void Die(const std::string &what)
{
    fprintf(stderr, "guest_files: %s\n", what.c_str());
    exit(1);
}

void Put(const std::string &path, const std::string &data, unsigned mode = 0644)
{
    const std::string full = gOut + "/" + path;
    files::MkdirP(files::Dirname(full));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << data;
    out.close();
    if (!out || chmod(full.c_str(), mode) != 0)
        Die("cannot write " + full);
}

std::string ProgramBytes(const std::string &name)
{
    std::string bytes;
    if (!files::Read(gPrograms + "/" + name, &bytes) || bytes.empty())
        Die("cannot read " + gPrograms + "/" + name);
    return bytes;
}

// TEXT followed by COUNT bytes of CHAR.
std::string Filled(const std::string &text, size_t count, char c)
{
    return text + std::string(count, c);
}

// TEXT followed by COUNT pseudo-random bytes of their own seed: a block of one
// such file in the place of another's never reads as the right one.
std::string Random(const std::string &text, size_t count, unsigned seed)
{
    return text + bed::RandomBytes(count, seed);
}

// A patch: its files, its program and its stand-ins. `program` names the
// test program placed as "updater"; when the checksum file covers
// "updater", its bytes are the program's.
void WritePatch(const std::string &name, bed::Patch patch, const std::string &program = "updater")
{
    for (const auto &[file, f] : patch.Files())
        if (file != "updater")
            Put("patches/" + name + "/" + file, f.first, f.second);
    Put("patches/" + name + ".program", program + "\n");
    std::string stand_ins;
    for (const std::string &s : patch.StandIns())
        stand_ins += s + "\n";
    Put("patches/" + name + ".stand-ins", stand_ins);
}

// The files of a set: the second boot partition's boot files, then its
// checksum file over them; the first's boot loader, its checksum file (the
// loader's line) and GRUB_VER. A patch carries the boot files and the loader
// by the same names.
const std::vector<std::string> kBoot2Files = {"zImage", "rd.gz", "grub_cksum.qira"};
const char kLoader[] = "QiraBootLoader.efi";

// Old sets: the second boot partition's kernel, ramdisk and grub checksum with
// their checksum file, the first's boot loader with its line and GRUB_VER 3.
void WriteOldSets(const std::string &name, const std::string &kernel, const std::string &ramdisk,
                  const std::string &loader)
{
    const std::vector<std::string> data = {kernel, ramdisk, "old grub checksum\n"};
    const std::string dir = "sets/" + name + "/";
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < kBoot2Files.size(); i++) {
        Put(dir + kBoot2Files[i], data[i]);
        files.push_back({kBoot2Files[i], data[i]});
    }
    Put(dir + "checksum.qira", bed::ChecksumFile(files));
    Put(dir + "boot1/EFI/boot/" + kLoader, loader);
    Put(dir + "boot1/EFI/boot/checksum.qira", bed::ChecksumEntry(kLoader, loader));
    Put(dir + "boot1/GRUB_VER", "GRUB_VERSION=\"3\"\n");
}

void WriteSetLists()
{
    std::string boot2;
    for (const std::string &f : kBoot2Files)
        boot2 += f + "\n";
    Put("sets/boot2-files", boot2 + "checksum.qira\n");
    Put("sets/boot1-files", std::string("EFI/boot/") + kLoader + "\nEFI/boot/checksum.qira\nGRUB_VER\n");
}

// The default patch with a new boot loader (GRUB_VERSION 4 over the
// appliance's 3), which its checksum file lists.
bed::Patch WithLoader(const std::string &loader)
{
    bed::Patch p;
    p.File("QiraBootLoader.efi", loader).File("GRUB_VER", "GRUB_VERSION=\"4\"\n");
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: guest_files OUT_DIR PROGRAMS_DIR\n");
        return 2;
    }
    const int out = open(argv[1], O_RDONLY | O_DIRECTORY), programs = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (out < 0 || programs < 0)
        Die(std::string("no directory ") + (out < 0 ? argv[1] : argv[2]));
    gOut = "/proc/self/fd/" + std::to_string(out);
    gPrograms = "/proc/self/fd/" + std::to_string(programs);

    // ---- the appliance ----
    Put("appliance/etc.defaults/VERSION", bed::KeyValueText(bed::DefaultSystemVersion()));
    Put("appliance/etc.defaults/qirainfo.conf", bed::KeyValueText(bed::DefaultPlatform(false)));
    for (const char *key : {"support_ubifs_volume", "support_emmc_boot"})
        Put(std::string("appliance/qirainfo.conf.") + key,
            bed::KeyValueText(bed::With(bed::DefaultPlatform(false), key, "yes")));
    for (const auto &[name, data] : bed::DefaultKernelFiles())
        Put("appliance/kernel/" + name, data);
    std::string list;
    for (const bed::Device &d : bed::DefaultDevices(false)) {
        list += d.name + " " + d.fstype + "\n";
        files::MkdirP(gOut + "/devices/" + d.name);
        for (const auto &[path, data] : d.files)
            Put("devices/" + d.name + "/" + path, data);
    }
    Put("devices/list", list);
    std::string names;
    for (const std::string &n : kSystemPatchFiles)
        names += n + "\n";
    Put("system-patch-files", names);

    // ---- patches ----
    const std::string other = "other bytes";
    bed::Patch plain;
    WritePatch("default", plain);
    // Five failed verifications: the line for zImage is another file's; the
    // rest of the checksum file, a vender among them, is right.
    bed::Patch wrong;
    const std::string vender = "new vender\n";
    wrong.File("vender", vender)
        .ChecksumText(bed::ChecksumEntry("zImage", other) +
                      bed::ChecksumFile({{"rd.gz", plain.Get("rd.gz")},
                                         {"vender", vender},
                                         {"grub_cksum.qira", plain.Get("grub_cksum.qira")}}));
    WritePatch("wrong-zimage-line", wrong);
    // The branches of other boot media, through the program's own main with
    // install-flag support answered "no": the UBI branch writes every file its
    // checksum file lists, the eMMC branch the boot files and hda1.tgz.
    const std::string media = "boot_media_driver";
    bed::Patch ubi;
    ubi.File("updater", ProgramBytes(media), 0755)
        .Checksummed({"zImage", "rd.gz", "grub_cksum.qira", "hda1.tgz", "updater", "VERSION"});
    WritePatch("ubi", ubi, media);
    // A ramdisk that needs all eight 128 KiB erase blocks of its partition.
    bed::Patch ubi_full = ubi;
    ubi_full.File("rd.gz", "new ramdisk image: " + std::string(8 * 131072 - 100, 'r') + "\n");
    WritePatch("ubi-full-ramdisk", ubi_full, media);
    bed::Patch emmc;
    emmc.Checksummed({"zImage", "rd.gz", "grub_cksum.qira", "hda1.tgz"});
    WritePatch("emmc", emmc, media);
    bed::Patch emmc_wrong = emmc;
    emmc_wrong.ChecksumText(bed::ChecksumEntry("zImage", other) +
                            bed::ChecksumFile({{"rd.gz", emmc.Get("rd.gz")},
                                               {"grub_cksum.qira", emmc.Get("grub_cksum.qira")},
                                               {"hda1.tgz", emmc.Get("hda1.tgz")}}));
    WritePatch("emmc-wrong-zimage-line", emmc_wrong, media);

    WriteSetLists();
    // ---- the power-cut matrix: the old sets and the patch, small and "big"
    // (large enough for a cut in the middle of a copy) ----
    const std::string old_kernel = "old kernel image\n", old_ramdisk = "old ramdisk image\n";
    WriteOldSets("powercut", old_kernel, old_ramdisk, "old boot loader\n");
    WriteOldSets("powercut-big", Filled(old_kernel, 6000000, 'o'), old_ramdisk,
                 Filled("old boot loader: ", 2000000, 'l'));
    WritePatch("powercut", WithLoader("new boot loader\n"));
    bed::Patch big = WithLoader(Filled("new boot loader: ", 4000000, 'n'));
    big.File("zImage", "new kernel image: " + std::string(12000000, 'k') + "\n");
    WritePatch("powercut-big", big);
    Put("archives/hda1-big.tgz", bed::XzTar({{"etc/image", std::string(8388608, 's')}}));

    // ---- the replay of every write: boot files large enough that a write-back
    // takes many writes, small enough that the first partition (16 MB) still
    // holds a second copy of the boot loader and the second (32 MB) a second
    // copy of the kernel beside the old set ----
    WriteOldSets("replay", Random(old_kernel, 6000000, 1), Random(old_ramdisk, 3000000, 2),
                 Random("old boot loader: ", 2000000, 3));
    bed::Patch replay = WithLoader(Random("new boot loader: ", 4000000, 4));
    replay.File("zImage", Random("new kernel image: ", 8000000, 5))
        .File("rd.gz", Random("new ramdisk image: ", 5000000, 6));
    WritePatch("replay", replay);
    return 0;
}
