# The boot media of the branches that no run of the program reaches: NAND
# (nandsim) with UBI for the UBI branch, a disk as /dev/sda4 for the eMMC
# branch, and the appliance and patches the branches run with. Sourced by
# the groups platform and ubicut.

# The files each branch writes, in its order: the UBI branch every file its
# patch's checksum file lists, the eMMC branch the boot files and hda1.tgz
# (the patches "ubi" and "emmc" of the bed's builders list the same).
UBI_FILES="zImage rd.gz grub_cksum.qira hda1.tgz updater VERSION"
EMMC_FILES="zImage rd.gz grub_cksum.qira hda1.tgz"

# The appliance's old boot set (the second boot partition's: kernel, ramdisk,
# grub checksum and their checksum file) in DIR.
old_boot_set() {
    local dir=$1
    cp -R "$VM_FILES/devices/qiraboot2/." "$dir/"
}

# The first LENGTH bytes of an MTD device as written, bad blocks skipped.
# Usage: flash_read DEVICE LENGTH
flash_read() {
    local dev=$1 length=$2
    rm -f /run/dump
    /usr/lib/mtd-utils/nanddump -q --bb=skipbad -l "$length" -f /run/dump "$dev" 2>/dev/null
    head -c "$length" /run/dump
}

# NAND of 128 MiB in 128 KiB erase blocks, 2 KiB pages: mtd0 holds UBI with
# the volume "patch", mtd3, mtd4 and mtd5 are the kernel's, the ramdisk's
# and the vendor image's partitions of the branch. BAD: erase blocks of the
# chip that are bad. The volume holds the old boot set, mtd3 and mtd4 the
# old kernel and ramdisk.
# Usage: nand_setup [BAD]
nand_setup() {
    local bad=${1:-} p
    busybox modprobe zstd && busybox modprobe ubifs || fail "ubi, ubifs"
    busybox modprobe nandsim first_id_byte=0xec second_id_byte=0xa1 third_id_byte=0x00 fourth_id_byte=0x15 \
        parts=256,8,8,8,8,8 ${bad:+badblocks=$bad} || fail "nandsim"
    /usr/sbin/ubiformat -q -y /dev/mtd0 || fail "ubiformat"
    /usr/sbin/ubiattach -m 0 >/dev/null || fail "ubiattach"
    /usr/sbin/ubimkvol /dev/ubi0 -N patch -s 16MiB >/dev/null || fail "ubimkvol"
    mkdir -p /mnt/ubi
    mount -t ubifs ubi0:patch /mnt/ubi || fail "mount ubifs"
    old_boot_set /mnt/ubi
    umount /mnt/ubi
    for p in 3:zImage 4:rd.gz; do
        /usr/lib/mtd-utils/flash_erase -q "/dev/mtd${p%%:*}" 0 0
        /usr/lib/mtd-utils/nandwrite -q -p "/dev/mtd${p%%:*}" "$VM_FILES/devices/qiraboot2/${p#*:}" ||
            fail "nandwrite old ${p#*:}"
    done
}
nand_teardown() {
    grep -q ' /mnt/ubi ' /proc/mounts && umount /mnt/ubi
    /usr/sbin/ubidetach -m 0 >/dev/null 2>&1
    busybox rmmod nandsim
}

# The branches run through the program's own main with install-flag support
# answered "no" (boot_media_driver), chosen by a platform flag: KEY yes.
media_appliance() {
    local key=$1
    app_reset --platform "$key"
}
# A patch for a branch (its program the boot_media_driver), kept in
# /run/patch.
media_patch() {
    local name=$1
    patch_build "$name"
    keep_patch
}
