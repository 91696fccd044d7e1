# Whole updates through the real program on ext2 and vfat boot partitions:
# success, one failed verification then success, five failed verifications
# and the rollback; each verification after the program's real 5-second wait.

TRAIL_FLASH="A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:60 | P:70 | P:80 | P:100"
TRAIL_STAGING="C:0 | C:70 | C:100 | R:0 | R:0"

# The second boot partition after a full pass: the patch's three boot files
# and a checksum file of their lines.
expect_new_boot_set() {
    dev_snapshot qiraboot2 /run/after
    expect_eq "files on qiraboot2" "checksum.qira grub_cksum.qira rd.gz zImage" "$(files_in /run/after | tr '\n' ' ' | sed 's/ $//')"
    for f in zImage rd.gz grub_cksum.qira; do expect_same "qiraboot2 $f" /run/patch/$f /run/after/$f; done
    head -n 3 /run/patch/checksum.qira >/run/merged
    expect_same "qiraboot2 checksum.qira" /run/merged /run/after/checksum.qira
}

# The patch as built, before the run moves or copies any of it.
keep_patch() {
    rm -rf /run/patch
    cp -a "$PATCH_DIR" /run/patch
}

full_pass() {
    BOOT2_FS=$1
    app_reset
    patch_build
    keep_patch
    app_run
    expect_eq "exit status" 0 "$RUN_STATUS"
    expect_lines "progress" "$TRAIL_FLASH | $TRAIL_STAGING" "$CASE_DIR/trail"
    expect_eq "first lines" "Start of the updater... | orgBuildNumber = 7000, newBuildNumber=7100 | ==== Start flash update ==== | This is X86 platform | The QiraBoot partitions exist." \
        "$(head -n 5 "$CASE_DIR/log" | lines_of /dev/stdin)"
    expect_eq "last line" "Congratulations!! The update has been completed!!" "$(tail -n 1 "$CASE_DIR/log")"
    expect_eq "mount failures" "" "$(grep 'failed to mount' "$CASE_DIR/log")"
    # Verified once, after the wait, from a fresh mount.
    expect_eq "cksum calls" "-o 3 /tmp/bootmnt/zImage | -o 3 /tmp/bootmnt/rd.gz | -o 3 /tmp/bootmnt/grub_cksum.qira" \
        "$(calls_of cksum | lines_of /dev/stdin)"
    expect_at_least "seconds" 5 "$RUN_SECONDS"
    expect_new_boot_set
    expect_true "the backup directory is removed" [ ! -e /volume1/qirab@ckup ]
    # Room enough on the volume: decompressed with the real xz.
    expect_same "staged archive" /vm/data/hda1.tar /volume1/QiraUpgrade.tar
    dev_mount sda1
    expect_same "system patch copy of zImage" /run/patch/zImage /mnt/sda1/.qira/patch/zImage
    dev_umount sda1
    dev_mount qiraboot1
    expect_eq "GRUB_VER" 'GRUB_VERSION="3"' "$(cat /mnt/qiraboot1/GRUB_VER)"
    dev_umount qiraboot1
    expect_nothing_held
}

update_ext2() {
    full_pass ext2
}
run_case update-ext2 update_ext2

# The boot lock tries ext2 first, then vfat.
update_vfat() {
    full_pass vfat
    expect_eq "qiraboot2 is vfat" "vfat" "$(mount -t vfat /dev/qiraboot2 /mnt && awk '$2 == "/mnt" { print $3 }' /proc/mounts; umount /mnt 2>/dev/null)"
}
run_case update-vfat update_vfat

one_failed_verification() {
    BOOT2_FS=ext2
    app_reset
    patch_build
    keep_patch
    plan cksum "exit 0 1 1 x\n" run
    app_run
    expect_eq "exit status" 0 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:60 | P:60 | P:70 | P:80 | P:100 | $TRAIL_STAGING" "$CASE_DIR/trail"
    expect_log "failed to verify images, retry 0" 1
    expect_eq "failures logged" 1 "$(grep -c '^failed' "$CASE_DIR/log")"
    expect_log "file [/tmp/bootmnt/zImage] process done." 2
    expect_at_least "seconds (two waits)" 10 "$RUN_SECONDS"
    expect_new_boot_set
    expect_true "the backup directory is removed" [ ! -e /volume1/qirab@ckup ]
    expect_nothing_held
}
run_case one-failed-verification one_failed_verification

five_failed_verifications_roll_back() {
    BOOT2_FS=ext2
    app_reset
    # A file of every entry on the partition, so that each comes back.
    dev_mount qiraboot2
    for f in vender hda1.tgz updater VERSION; do echo "old $f" >"/mnt/qiraboot2/$f"; done
    dev_umount qiraboot2
    dev_snapshot qiraboot2 /run/before
    patch_build
    echo "new vender" >"$PATCH_DIR/vender"
    # The patch's line for zImage never matches the zImage it carries.
    printf 'other bytes' >/run/other
    { checksum_entry zImage /run/other; checksum_file "$PATCH_DIR" rd.gz vender grub_cksum.qira; } >/run/checksum
    cp /run/checksum "$PATCH_DIR/checksum.qira"
    app_run
    expect_eq "exit status" 21 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:60 | P:60 | P:60 | P:60 | P:60 | P:-21" "$CASE_DIR/trail"
    expect_eq "verifications" "$(for i in 0 1 2 3 4; do echo "QIRABootVerifyPatch(N): fail to copy checksum file."; echo "failed to verify images, retry $i"; done | lines_of /dev/stdin)" \
        "$(grep -e 'verif' -e 'checksum file\.' "$CASE_DIR/log" | lines_of /dev/stdin)"
    expected_tail=$(for p in zImage rd.gz vender grub_cksum.qira hda1.tgz updater VERSION checksum.qira; do
        echo "Restoring [$p]"
        echo "Copying file [/volume1/qirab@ckup/$p] as [/tmp/bootmnt/$p], result[0]"
    done; echo "Failed to accomplish the update! (errno = 21)")
    expect_eq "the rollback" "$(echo "$expected_tail" | lines_of /dev/stdin)" "$(tail -n 17 "$CASE_DIR/log" | lines_of /dev/stdin)"
    expect_at_least "seconds (five waits)" 25 "$RUN_SECONDS"
    dev_snapshot qiraboot2 /run/after
    expect_same_tree "qiraboot2 after the rollback" /run/before /run/after
    expect_true "the backup directory is removed" [ ! -e /volume1/qirab@ckup ]
    expect_nothing_held
}
run_case five-failed-verifications-roll-back five_failed_verifications_roll_back
