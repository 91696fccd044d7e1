// The flash-partition family on the kernel's real MTD devices:
//   flash_family_driver msys-get
//       UPDTMSysGetPartitionInfo on /dev/mtd0: "result R"
//   flash_family_driver msys-format
//       UPDTMSysFormat of eight partitions of 120 units: "result R"
//   flash_family_driver redboot PATCH_DIR ENTRY...
//       ENTRY is NAME=DEVICE (a partition of the FIS directory, its base and
//       size read from sysfs) or NAME=DEVICE=FILE (one to write with FILE of
//       PATCH_DIR). In PATCH_DIR: UPDTInitPatchInfo over the entries (the
//       device of "FIS Directory" gives the erase-block size), then
//       UPDTBackupOldPartition, then for every partition to write
//       UPDTCopyFile onto its device and UPDTVerifyFile against it, in
//       chunks of 4096 bytes. Prints "init R", each entry's figures
//       "PART start S size Z datalen D balance B fneedupdate F", "backup R",
//       "copy PART R", "verify PART R"; ends at the first failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "updt_run.h"
#include "updt_bootimg.h"
#include "updt_flashpart.h"

namespace {

// A number of the MTD device's sysfs directory ("offset", "size").
unsigned long Sysfs(const std::string &device, const char *what)
{
    std::string path = "/sys/class/mtd/" + device.substr(device.rfind('/') + 1) + "/" + what;
    FILE *fp = fopen(path.c_str(), "r");
    unsigned long v = 0;
    if (fp == nullptr || fscanf(fp, "%lu", &v) != 1)
        fprintf(stderr, "cannot read %s\n", path.c_str());
    if (fp != nullptr)
        fclose(fp);
    return v;
}

struct Partition {
    std::string name, device, file;
};

int Redboot(const char *szPatchDir, const std::vector<Partition> &parts)
{
    std::vector<FIS_ENTRY> entries(parts.size());
    int nDevices = 0, nPatch = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        const Partition &p = parts[i];
        FIS_ENTRY &e = entries[i];
        memset(&e, 0, sizeof e);
        snprintf(e.szName, sizeof e.szName, "%s", p.name.c_str());
        e.uFlashBase = static_cast<uint32_t>(Sysfs(p.device, "offset"));
        e.uSize = static_cast<uint32_t>(Sysfs(p.device, "size"));
        e.uDataLen = e.uSize;
        gPartDevices[nDevices++] = {p.name.c_str(), p.device.c_str()};
        if (!p.file.empty()) {
            PATCHINFO &pi = grgPatchInfo[nPatch++];
            pi = PATCHINFO{};
            pi.part = p.name.c_str();
            pi.file = p.file.c_str();
        }
    }
    gnPatchInfo = nPatch;
    // The family names its backup directory after the patch directory, as
    // the program sets it once it has changed into it.
    if (chdir(szPatchDir) != 0 || getcwd(gszPatchDir, sizeof gszPatchDir) == nullptr)
        return 2;

    int ret = UPDTInitPatchInfo(entries.data(), int(entries.size()));
    printf("init %d\n", ret);
    for (int i = 0; i < gnPatchInfo; i++) {
        const PATCHINFO &pi = grgPatchInfo[i];
        printf("%s start %u size %u datalen %u balance %d fneedupdate %d\n", pi.part, pi.start, pi.size, pi.datalen,
               pi.balance, pi.fneedupdate);
    }
    if (ret != 0)
        return 1;
    ret = UPDTBackupOldPartition(entries.data(), int(entries.size()));
    printf("backup %d\n", ret);
    if (ret != 0)
        return 1;

    gDoneBytes = 0;
    gTotalBytes = 0;
    for (int i = 0; i < gnPatchInfo; i++)
        if (grgPatchInfo[i].fneedupdate)
            gTotalBytes += 2ull * grgPatchInfo[i].datalen;
    for (int i = 0; i < gnPatchInfo; i++) {
        const PATCHINFO &pi = grgPatchInfo[i];
        if (!pi.fneedupdate)
            continue;
        const char *szDevice = SzUPDTGetDeviceByName(pi.part);
        ret = UPDTCopyFile(pi.file, szDevice, pi.datalen, 4096);
        printf("copy %s %d\n", pi.part, ret);
        if (ret != 0)
            return 1;
        ret = UPDTVerifyFile(pi.file, szDevice, pi.datalen, 4096);
        printf("verify %s %d\n", pi.part, ret);
        if (ret != 0)
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "msys-get") == 0) {
        FIS_ENTRY entries[MSYS_PARTITION_COUNT];
        printf("result %d\n", UPDTMSysGetPartitionInfo(entries));
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "msys-format") == 0) {
        uint32_t units[MSYS_PARTITION_COUNT];
        for (uint32_t &u : units)
            u = 120;
        printf("result %d\n", UPDTMSysFormat(units, MSYS_PARTITION_COUNT));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "redboot") == 0) {
        std::vector<Partition> parts;
        for (int i = 3; i < argc; i++) {
            std::string a = argv[i];
            size_t eq = a.find('='), eq2 = a.find('=', eq + 1);
            if (eq == std::string::npos)
                return 2;
            parts.push_back({a.substr(0, eq), a.substr(eq + 1, eq2 == std::string::npos ? eq2 : eq2 - eq - 1),
                             eq2 == std::string::npos ? "" : a.substr(eq2 + 1)});
        }
        return Redboot(argv[2], parts);
    }
    fprintf(stderr, "usage: flash_family_driver msys-get | msys-format | redboot PATCH_DIR NAME=DEVICE[=FILE]...\n");
    return 2;
}
