// The names the boot-loader steps share: files of the patch directory (the
// working directory) and their places on the first boot partition, mounted at
// QIRA_BOOT_MOUNT_POINT. Private to the area.
#ifndef UPDT_BOOTLOADER_FILES_H
#define UPDT_BOOTLOADER_FILES_H

#include "qira_boot.h"
#include "qlibc_checksum.h"

#define UPDT_LOADER_NAME "QiraBootLoader.efi"
#define UPDT_GRUB_VER_NAME "GRUB_VER"
// The boot loader's directory on the partition, with its closing slash.
#define UPDT_LOADER_DIR "EFI/boot/"

// The partition's version file and the boot loader's directory, mounted.
#define UPDT_PART1_GRUB_VER QIRA_BOOT_MOUNT_POINT "/" UPDT_GRUB_VER_NAME
#define UPDT_PART1_LOADER_DIR QIRA_BOOT_MOUNT_POINT "/" UPDT_LOADER_DIR
// The boot loader and its checksum file on the mounted partition.
#define UPDT_PART1_LOADER UPDT_PART1_LOADER_DIR UPDT_LOADER_NAME
#define UPDT_PART1_LOADER_CHECKSUM UPDT_PART1_LOADER_DIR QLIBC_CHECKSUM_FILE_NAME

// The boot loader's line of the patch's checksum file, kept between the
// attempts and after the run.
#define UPDT_LOADER_CHECKSUM_TMP "/tmp/" QLIBC_CHECKSUM_FILE_NAME ".boot1"

// The number of attempts of each boot-loader step.
#define UPDT_FACTORY_ATTEMPTS 5

#endif
