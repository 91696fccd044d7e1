# What the groups' whole updates share: the progress of a full pass, the
# boot set it leaves, and the full pass itself with its checks.

TRAIL_FLASH="A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:60 | P:70 | P:80 | P:100"
TRAIL_STAGING="C:0 | C:70 | C:100 | R:0 | R:0"

# The second boot partition after a full pass: the patch's three boot files
# and a checksum file of their lines.
expect_new_boot_set() {
    dev_snapshot qiraboot2 /run/after
    expect_eq "files on qiraboot2" "checksum.qira grub_cksum.qira rd.gz zImage" "$(files_in /run/after | tr '\n' ' ' | sed 's/ $//')"
    local f
    for f in zImage rd.gz grub_cksum.qira; do expect_same "qiraboot2 $f" /run/patch/$f /run/after/$f; done
    checksum_lines /run/patch/checksum.qira zImage rd.gz grub_cksum.qira >/run/merged
    expect_same "qiraboot2 checksum.qira" /run/merged /run/after/checksum.qira
}

# A whole update on a second boot partition of FS, the default patch.
# Usage: full_pass FS
full_pass() {
    local fs=$1
    app_reset --boot2 "$fs"
    patch_build default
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
    xz -dc /run/patch/hda1.tgz >/run/hda1.tar
    expect_same "staged archive" /run/hda1.tar /volume1/QiraUpgrade.tar
    dev_mount sda1
    expect_same "system patch copy of zImage" /run/patch/zImage /mnt/sda1/.qira/patch/zImage
    dev_umount sda1
    dev_mount qiraboot1
    expect_eq "GRUB_VER" 'GRUB_VERSION="3"' "$(cat /mnt/qiraboot1/GRUB_VER)"
    dev_umount qiraboot1
    expect_nothing_held
}
