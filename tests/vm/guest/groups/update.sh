# Whole updates through the real program: success, one failed verification
# then success, five failed verifications and the rollback; each
# verification after the program's real 5-second wait.

. /vm/updates.sh

update_ext2() {
    full_pass ext2
}
run_case update-ext2 update_ext2

one_failed_verification() {
    app_reset
    patch_build default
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
    local f i p expected_tail
    app_reset
    # A file of every entry on the partition, so that each comes back.
    dev_mount qiraboot2
    for f in vender hda1.tgz updater VERSION; do echo "old $f" >"/mnt/qiraboot2/$f"; done
    dev_umount qiraboot2
    dev_snapshot qiraboot2 /run/before
    # The patch's line for zImage never matches the zImage it carries; it
    # carries a vender.
    patch_build wrong-zimage-line
    app_run
    expect_eq "exit status" 21 "$RUN_STATUS"
    expect_lines "progress" "A:0 | A:10 | P:0 | P:10 | P:30 | P:40 | P:60 | P:60 | P:60 | P:60 | P:60 | P:-21" "$CASE_DIR/trail"
    expect_eq "verifications" "$(for i in 0 1 2 3 4; do echo "QIRABootVerifyPatch(N): fail to copy checksum file."; echo "failed to verify images, retry $i"; done | lines_of /dev/stdin)" \
        "$(grep -e 'verif' -e 'checksum file\.' "$CASE_DIR/log" | lines_of /dev/stdin)"
    expected_tail=$(for p in zImage rd.gz vender grub_cksum.qira hda1.tgz updater VERSION checksum.qira; do
        echo "Restoring [$p]"
        echo "Copying file [/volume1/qirab@ckup/$p] as [/tmp/bootmnt/$p], result[0]"
    done; echo "Failed to accomplish the update! (errno = 21)")
    expect_eq "the rollback" "$(echo "$expected_tail" | lines_of /dev/stdin)" \
        "$(tail -n "$(echo "$expected_tail" | wc -l)" "$CASE_DIR/log" | lines_of /dev/stdin)"
    expect_at_least "seconds (five waits)" 25 "$RUN_SECONDS"
    dev_snapshot qiraboot2 /run/after
    expect_same_tree "qiraboot2 after the rollback" /run/before /run/after
    expect_true "the backup directory is removed" [ ! -e /volume1/qirab@ckup ]
    expect_nothing_held
}
run_case five-failed-verifications-roll-back five_failed_verifications_roll_back
