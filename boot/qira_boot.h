// The boot-partition lock and the mounts of the boot partitions.
//
// The two boot partitions share one mount point and one system-wide lock (a
// System V semaphore that every process of the appliance uses under the same
// key, together with the kernel's install flag), so at most one of them is
// mounted this way at a time. A mount that returns 0 leaves the partition
// mounted and the lock held; the caller follows it with exactly one unmount.
// A mount that returns -1 has mounted nothing and given back whatever it took;
// the caller does not unmount after it.
//
// Plain functions over plain values, with C linkage: a test that stands in for
// one at link time wraps it by its own name (-Wl,--wrap=QIRABootMount).
#ifndef QIRA_BOOT_H
#define QIRA_BOOT_H

#define QIRA_BOOT_SEM_KEY 0x09335808
#define QIRA_BOOT_INSTALL_FLAG "/proc/sys/kernel/qira_install_flag"
#define QIRA_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define QIRA_BOOT_PART1 "/dev/qiraboot1"
#define QIRA_BOOT_PART2 "/dev/qiraboot2"

// Operation code of QIRABootMount; any other value unmounts.
#define QIRA_BOOT_OP_MOUNT 1

#ifdef __cplusplus
extern "C" {
#endif

// 1: the lock raises and lowers the install flag (always, on this platform).
int QIRABootInstallFlagSupported(void);
// Creates or opens the boot semaphore; *piSemId gets its identifier.
// 1, or 0 when it cannot be created (also for a null pointer).
int QIRABootSemGet(int *piSemId);
// Adds 1 to the boot semaphore; 1, or 0 on failure.
int QIRABootSemSignal(void);
// Releases what this process's mount took: lowers the install flag when the
// mount raised it, then gives back the semaphore when the mount took it.
// 1, or 0 when the flag could not be opened or written.
int QIRABootUnlock(void);
// op QIRA_BOOT_OP_MOUNT: takes the lock and mounts szDevice (null: the
// second boot partition) at QIRA_BOOT_MOUNT_POINT, as ext2 or else vfat;
// 0 or -1. Any other op: unmounts the mount point and releases the lock;
// 0, or -1 when the partition stays mounted (the lock is released all the
// same).
int QIRABootMount(const char *szDevice, int op);

int QIRABootPart1Mount(void);
int QIRABootPart1Umount(void);
int QIRABootPart2Mount(void);
int QIRABootPart2Umount(void);

#ifdef __cplusplus
}
#endif

#endif
