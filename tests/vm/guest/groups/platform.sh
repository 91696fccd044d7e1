# What the namespace bed cannot reach, natively on the kernel's real devices:
# an update on a vfat boot partition (the boot lock's second file system);
# the MTD query and the flash-partition family's device requests on MTD
# partitions (mtdram); the UBI branch of the boot-image update on NAND
# (nandsim) with the real NAND tools; the eMMC branch on a disk; the reboot
# replacement on the appliance's own files.
. /vm/updates.sh
. /vm/media.sh

# The boot lock tries ext2 first, then vfat.
update_vfat() {
    full_pass vfat
    expect_eq "qiraboot2 is vfat" "vfat" "$(mount -t vfat /dev/qiraboot2 /mnt && awk '$2 == "/mnt" { print $3 }' /proc/mounts; umount /mnt 2>/dev/null)"
}
run_case update-vfat update_vfat

# ---- the MTD query and the flash family's requests (mtdram) -----------------------

mtd_query_and_device_requests() {
    local fis m size
    app_reset
    # 1 MiB of RAM-backed flash in 64 KiB erase blocks, partitioned at run time
    # the way a RedBoot FIS directory lays it out; it is /dev/mtd0, the mSys
    # variant's device too.
    busybox modprobe mtdram total_size=1024 erase_size=64 || fail "mtdram"
    add_part() { /usr/sbin/mtdpart add /dev/mtd0 "$1" "$2" "$3" || fail "mtdpart $1"; }
    add_part RedBoot 0 0x10000
    add_part zImage 0x10000 0x60000
    add_part rd.gz 0x70000 0x80000
    add_part "FIS directory" 0xF0000 0x10000
    fis=/dev/$(grep '"FIS directory"' /proc/mtd | cut -d: -f1)
    expect_eq "partitions" 'mtd0: 00100000 00010000 "mtdram test device" | mtd1: 00010000 00010000 "RedBoot" | mtd2: 00060000 00010000 "zImage" | mtd3: 00080000 00010000 "rd.gz" | mtd4: 00010000 00010000 "FIS directory"' \
        "$(tail -n +2 /proc/mtd | lines_of /dev/stdin)"

    run_program /vm/bin/mtd_query_driver "$fis" 64
    expect_eq "query of the FIS directory" "result 0 | type 1 flags 0x1c00 size 65536 erasesize 65536 writesize 1 oobsize 0 | tail zero" \
        "$(lines_of "$CASE_DIR/out")"
    expect_eq "its size as sysfs has it" 65536 "$(cat /sys/class/mtd/mtd4/size)"
    # The kernel's own answers to what is not an MTD device or not there.
    run_program /vm/bin/mtd_query_driver /dev/qiraboot1
    expect_eq "query of a disk" "result -1" "$(lines_of "$CASE_DIR/out")"
    expect_eq "its line" "QIRAMTDGetDeviceInfo(N): fail to get mtd size, errno = 25" "$(lines_of "$CASE_DIR/log")"
    run_program /vm/bin/mtd_query_driver /dev/mtd9
    expect_eq "its line" "QIRAMTDGetDeviceInfo(N): fail to open mtd device, errno = 2" "$(lines_of "$CASE_DIR/log")"
    run_program /vm/bin/mtd_query_driver "$fis" 31
    expect_eq "a short buffer" "QIRAMTDGetDeviceInfo(N): parameter error" "$(lines_of "$CASE_DIR/log")"

    # The mSys requests on /dev/mtd0: this kernel's MTD driver knows none of them.
    run_program /vm/bin/flash_family_driver msys-get
    expect_eq "partition information" "result -1" "$(lines_of "$CASE_DIR/out")"
    expect_eq "its line" "UPDTMSysGetPartitionInfo(N): fail to get partition information, errno = 25" "$(lines_of "$CASE_DIR/log")"
    run_program /vm/bin/flash_family_driver msys-format
    expect_eq "format" "result -1" "$(lines_of "$CASE_DIR/out")"
    expect_eq "its line" "UPDTMSysFormat(N): failed to format, errno = 25" "$(lines_of "$CASE_DIR/log")"

    # RedBoot figures from the real erase size, the backup dumps read from the
    # devices, then each image copied onto its partition and compared.
    for m in 1 2 3 4; do
        /usr/lib/mtd-utils/flash_erase -q "/dev/mtd$m" 0 0
        size=$(cat /sys/class/mtd/mtd$m/size)
        head -c "$size" /dev/urandom >/run/old$m
        cat /run/old$m >"/dev/mtd$m"
    done
    mkdir -p /run/fpatch
    head -c 200000 /dev/urandom >/run/fpatch/zImage
    head -c 300000 /dev/urandom >/run/fpatch/rd.gz
    run_program /vm/bin/flash_family_driver redboot /run/fpatch RedBoot=/dev/mtd1 zImage=/dev/mtd2=zImage \
        rd.gz=/dev/mtd3=rd.gz "FIS directory=$fis"
    expect_eq "exit status" 0 "$RUN_STATUS"
    expect_eq "figures and steps" "init 0 | zImage start 65536 size 393216 datalen 200000 balance 2 fneedupdate 1 | rd.gz start 458752 size 524288 datalen 300000 balance 3 fneedupdate 1 | backup 0 | copy zImage 0 | verify zImage 0 | copy rd.gz 0 | verify rd.gz 0" \
        "$(lines_of "$CASE_DIR/out")"
    expect_eq "flash size" "flashsize = 0x00100000, eraseblock = 0x00010000" "$(grep flashsize "$CASE_DIR/log")"
    expect_same "dump of RedBoot" /run/old1 "/run/fpatch/b@ckup/mtd_RedBoot"
    expect_same "dump of zImage" /run/old2 "/run/fpatch/b@ckup/mtd_zImage"
    expect_same "dump of rd.gz" /run/old3 "/run/fpatch/b@ckup/mtd_rd.gz"
    expect_same "dump of the FIS directory" /run/old4 "/run/fpatch/b@ckup/mtd_FIS directory"
    head -c 200000 /dev/mtd2 >/run/now2
    head -c 300000 /dev/mtd3 >/run/now3
    expect_same "zImage on flash" /run/fpatch/zImage /run/now2
    expect_same "rd.gz on flash" /run/fpatch/rd.gz /run/now3
    expect_eq "the rest of zImage's partition" "$(tail -c +200001 /run/old2 | md5sum)" "$(tail -c +200001 /dev/mtd2 | md5sum)"
    expect_eq "last progress" "P:100" "$(tail -n 1 "$CASE_DIR/trail")"
    busybox rmmod mtdram
}
run_case mtd-query-and-device-requests mtd_query_and_device_requests

# ---- the UBI branch (nandsim) ---------------------------------------------------

ubi_branch_full_pass() {
    local kernel ramdisk f
    media_appliance support_ubifs_volume
    nand_setup
    media_patch ubi
    app_run
    expect_eq "exit status" 0 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:60 | P:70 | P:80 | P:100 | C:0 | C:70 | C:100 | R:0 | R:0" "$CASE_DIR/trail"
    # The verification dumps as many bytes as each file has.
    kernel=$(file_size /run/patch/zImage)
    ramdisk=$(file_size /run/patch/rd.gz)
    expect_eq "the NAND tools' calls" "flash_erase /dev/mtd3 0 0 | nandwrite -p /dev/mtd3 zImage | flash_erase /dev/mtd4 0 0 | nandwrite -p /dev/mtd4 rd.gz | nanddump -l $kernel -f /tmp/mtdImage/zImage.tmp /dev/mtd3 | nanddump -l $ramdisk -f /tmp/mtdImage/rd.gz.tmp /dev/mtd4" \
        "$(grep -e '^flash_erase' -e '^nand' "$CASE_DIR/calls" | lines_of /dev/stdin)"
    flash_read /dev/mtd3 "$kernel" >/run/now
    expect_same "zImage on /dev/mtd3" /run/patch/zImage /run/now
    flash_read /dev/mtd4 "$ramdisk" >/run/now
    expect_same "rd.gz on /dev/mtd4" /run/patch/rd.gz /run/now
    mount -t ubifs ubi0:patch /mnt/ubi
    expect_eq "files on the volume" "VERSION checksum.qira grub_cksum.qira hda1.tgz rd.gz updater zImage" "$(files_in /mnt/ubi | tr '\n' ' ' | sed 's/ $//')"
    for f in $UBI_FILES; do expect_same "volume $f" "/run/patch/$f" "/mnt/ubi/$f"; done
    checksum_lines /run/patch/checksum.qira $UBI_FILES >/run/merged
    expect_same "volume checksum.qira" /run/merged /mnt/ubi/checksum.qira
    umount /mnt/ubi
    expect_eq "mounted at /tmp/bootmnt" "" "$(grep ' /tmp/bootmnt ' /proc/mounts)"
    nand_teardown
    rm -rf /run/patch
}
run_case ubi-branch-full-pass ubi_branch_full_pass

# The ramdisk's partition starts with a bad erase block: the new ramdisk,
# which needs all eight, cannot be written, after the kernel already was.
ubi_branch_write_fails_and_restores() {
    local old=$VM_FILES/devices/qiraboot2
    media_appliance support_ubifs_volume
    nand_setup 280
    mount -t ubifs ubi0:patch /mnt/ubi
    cp -a /mnt/ubi /run/before
    umount /mnt/ubi
    media_patch ubi-full-ramdisk
    app_run
    expect_eq "exit status" 16 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:-16" "$CASE_DIR/trail"
    expect_log "Fail to write [rd.gz] to MTD [/dev/mtd4]" 1
    expect_log "failed to install images" 1
    flash_read /dev/mtd3 "$(file_size "$old/zImage")" >/run/now
    expect_same "old zImage back on /dev/mtd3" "$old/zImage" /run/now
    flash_read /dev/mtd4 "$(file_size "$old/rd.gz")" >/run/now
    expect_same "old rd.gz back on /dev/mtd4" "$old/rd.gz" /run/now
    mount -t ubifs ubi0:patch /mnt/ubi
    expect_same_tree "the volume" /run/before /mnt/ubi
    umount /mnt/ubi
    nand_teardown
    rm -rf /run/before
}
run_case ubi-branch-write-fails-and-restores ubi_branch_write_fails_and_restores

# ---- the eMMC branch (a disk as /dev/sda4) ------------------------------------

emmc_setup() {
    dev_format sda4 ext2
    dev_mount sda4
    old_boot_set /mnt/sda4
    dev_umount sda4
    dev_snapshot sda4 /run/before
}

emmc_branch_full_pass() {
    local f
    media_appliance support_emmc_boot
    emmc_setup
    media_patch emmc
    app_run
    expect_eq "exit status" 0 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:20 | P:30 | P:40 | P:50 | C:0 | C:70 | C:100 | R:0 | R:0" "$CASE_DIR/trail"
    dev_snapshot sda4 /run/after
    expect_eq "files on sda4" "checksum.qira grub_cksum.qira hda1.tgz rd.gz zImage" "$(files_in /run/after | tr '\n' ' ' | sed 's/ $//')"
    for f in $EMMC_FILES; do expect_same "sda4 $f" "/run/patch/$f" "/run/after/$f"; done
    checksum_lines /run/patch/checksum.qira $EMMC_FILES >/run/merged
    expect_same "sda4 checksum.qira" /run/merged /run/after/checksum.qira
    expect_eq "mounted at /tmp/bootmnt" "" "$(grep ' /tmp/bootmnt ' /proc/mounts)"
    rm -rf /run/patch /run/before /run/after
}
run_case emmc-branch-full-pass emmc_branch_full_pass

emmc_branch_verification_fails_and_restores() {
    media_appliance support_emmc_boot
    emmc_setup
    # The patch's line for zImage never matches the zImage it carries.
    media_patch emmc-wrong-zimage-line
    app_run
    expect_eq "exit status" 21 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:20 | P:30 | P:40 | P:-21" "$CASE_DIR/trail"
    expect_log "QIRABootVerifyPatch(N): fail to copy checksum file." 1
    expect_log "failed to verify images" 1
    dev_snapshot sda4 /run/after
    expect_same_tree "sda4 after the restore" /run/before /run/after
    rm -rf /run/before /run/after
}
run_case emmc-branch-verification-fails-and-restores emmc_branch_verification_fails_and_restores

# ---- the reboot replacement ------------------------------------------------------

reboot_replacement() {
    local tarvd
    app_reset
    patch_build default "$PATCH_DIR" /vm/bin/reboot_driver
    cp /usr/sbin/reboot /run/old-reboot
    # The tarvd daemon: a process of that name that stays until it is killed.
    mkdir -p /var/run
    printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >/run/tarvd
    chmod 755 /run/tarvd
    /run/tarvd &
    tarvd=$!
    echo "$tarvd" >/var/run/tarvd.pid
    (cd "$PATCH_DIR" && ./updater --replace)
    expect_eq "replace" 0 "$?"
    expect_same "new reboot" "$PATCH_DIR/updater" /sbin/reboot
    expect_same "reboot.bak" /run/old-reboot /sbin/reboot.bak
    expect_same "new poweroff" /run/old-reboot /sbin/poweroff
    expect_same "new halt" /run/old-reboot /sbin/halt
    run_program /sbin/reboot
    expect_eq "exit status" 0 "$RUN_STATUS"
    expect_eq "log" "Waiting for tarvd terminatation --- 5 | Waiting for tarvd terminatation --- 4 | Waiting for tarvd terminatation --- 3 | Waiting for tarvd terminatation --- 2 | Waiting for tarvd terminatation --- 1 | Send SIGKILL to Tarvd | Failed to set next power-on. please do it manually." \
        "$(lines_of "$CASE_DIR/log")"
    expect_at_least "seconds (five waits and the pause after the kill)" 8 "$RUN_SECONDS"
    if kill -0 "$tarvd" 2>/dev/null; then
        fail "tarvd is still there"
        kill -9 "$tarvd"
    fi
    wait "$tarvd" 2>/dev/null
    expect_eq "tarvd's end (SIGKILL)" 137 "$?"
    expect_eq "calls" "" "$(cat "$CASE_DIR/calls")"
    # In a network install the BIOS clock is read from the BIOS device.
    rm -rf /initrd /var/run/tarvd.pid
    run_program /sbin/reboot
    expect_eq "network install: log" "Failed to get device." "$(lines_of "$CASE_DIR/log")"
    mkdir /initrd
    (cd "$PATCH_DIR" && ./updater --restore)
    expect_eq "restore" 0 "$?"
    expect_same "reboot" /run/old-reboot /sbin/reboot
    expect_true "reboot.bak is gone" [ ! -e /sbin/reboot.bak ]
    expect_eq "poweroff" "/sbin/reboot" "$(readlink /sbin/poweroff)"
    expect_eq "halt" "/sbin/reboot" "$(readlink /sbin/halt)"
}
run_case reboot-replacement reboot_replacement
