# Every write of a whole update, for the host's replay of every prefix of it
# (tests/vm/replay). The appliance is one disk whose writes the host logs
# (tests/vm/run --one-disk --log-writes); "vm.scenario=NAME" names the
# scenario, "vm.phase=" the boot:
#   record   a fresh appliance whose boot partitions hold the old sets; the
#            old and new sets, the staged archives' bytes and the system
#            patch files go onto the disk "expect" (a tar), everything is
#            synced, then the mark "start", the update (the progress reader
#            marks "R:0" when the run reports success), the mark "end";
#            the machine's power-off syncs what the kernel still holds
#   check    on a state the replay wrote out: the same patch run again, its
#            exit status and what it leaves (the new sets expected)
#   random   for a cut at a random moment (tests/vm/random; run --one-disk
#            without --log-writes): the appliance and the disk "expect" as
#            for record, then the console line "updater start", the
#            update (the progress reader says "progress R:0" when it
#            reads R:0), "updater end EXIT" (console.sh) and 40 s in which
#            the flusher writes back what the run left, before the
#            power-off
# The kernel writes back as in the field (its flusher on, ext4's commits
# every 5 s): the log holds the writes in the order a real disk got them.

# NAME | FS | SETUP
#   FS     the file system of both boot partitions
#   SETUP  "fail5": the verification fails five times (the cksum
#          stand-in answers wrongly), so the run restores the old files;
#          "-": none
rp_scenarios() {
    cat <<'EOF'
ext2-success | ext2 | -
ext2-restore | ext2 | fail5
vfat-success | vfat | -
vfat-restore | vfat | fail5
EOF
}

# How long a random phase's guest runs on after the update: beyond the
# flusher's 30 s, so that a cut up to 30 s after the end finds it running.
RP_AFTER_SECONDS=40

# The marks' sectors on the disk "appliance".
RP_MARK_START=8
RP_MARK_R0=9
RP_MARK_END=10

# The old sets and the patch are the bed builders' "replay" ones: boot files
# of random bytes, large enough that a write-back takes many writes, small
# enough that the first partition (16 MB) still holds a second copy of the
# boot loader and the second (32 MB) a second copy of the kernel beside the
# old set (kernels of 6 MB old and 8 MB new, ramdisks of 3 and 5 MB, boot
# loaders of 2 and 4 MB).
RP_SETS=$VM_FILES/sets/replay

# What the host needs to judge a state, in DIR and then as a tar on the
# disk "expect": old/ (the old sets), new/ (the patch as built, with the new
# sets under new/new), system-files (the names the run copies to
# .qira/patch, one a line).
rp_expect_write() {
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -a "$RP_SETS" "$dir/old"
    cp -a "$PATCH_DIR" "$dir/new"
    patch_new_sets "$dir/new"
    cp "$VM_FILES/system-patch-files" "$dir/system-files"
    tar -cf /dev/expect -C "$dir" . || fail "tar onto /dev/expect"
}

# A fresh appliance for FS and SETUP: both boot partitions of FS with the
# old sets, the system partition with an earlier update's copy of the boot
# files, the patch in place.
rp_appliance() {
    local fs=$1 setup=$2 old=$RP_SETS f
    app_reset --boot1 "$fs" --boot2 "$fs"
    dev_mount qiraboot2
    for f in $SET_BOOT2_FILES; do cp "$old/$f" "/mnt/qiraboot2/$f"; done
    dev_umount qiraboot2
    dev_mount qiraboot1
    cp -R "$old/boot1/." /mnt/qiraboot1/
    dev_umount qiraboot1
    dev_mount sda1
    mkdir -p /mnt/sda1/.qira/patch
    for f in $SET_BOOT2_FILES; do cp "$old/$f" "/mnt/sda1/.qira/patch/$f"; done
    dev_umount sda1
    patch_build replay
    if [ "$setup" = fail5 ]; then
        plan cksum "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" run
    fi
    sync
}

# ---- what a state holds (the re-run's look) ---------------------------------------

# One file against its old and new forms: old, new, missing or torn.
rp_file_state() {
    local file=$1 old=$2 new=$3
    if [ ! -e "$file" ]; then echo missing
    elif cmp -s "$file" "$new"; then echo new
    elif cmp -s "$file" "$old"; then echo old
    else echo torn
    fi
}

# The files NAMES of DIR against OLD and NEW: old, new, "mixed, new: ..."
# (whole files of both), "missing: ..." (none torn) or "torn: ...".
rp_set_state() {
    local dir=$1 old=$2 new=$3 f s nold=0 nnew=0 news="" missing="" torn=""
    shift 3
    for f in "$@"; do
        s=$(rp_file_state "$dir/$f" "$old/$f" "$new/$f")
        case $s in
            old) nold=$((nold + 1)) ;;
            new) nnew=$((nnew + 1)); news="$news ${f##*/}" ;;
            missing) missing="$missing ${f##*/}" ;;
            *) torn="$torn ${f##*/}" ;;
        esac
    done
    if [ -n "$torn" ]; then echo "torn:$torn"
    elif [ -n "$missing" ]; then echo "missing:$missing"
    elif [ $nnew -eq 0 ]; then echo old
    elif [ $nold -eq 0 ]; then echo new
    else echo "mixed, new:$news"
    fi
}

# A boot partition DEVICE's files NAMES against the sets under OLD and NEW.
rp_partition_state() {
    local dev=$1 old=$2 new=$3
    shift 3
    dev_mount "$dev" || { echo unmountable; return; }
    rp_set_state "/mnt/$dev" "$old" "$new" "$@"
    dev_umount "$dev"
}

# The staged archives in /volume1 against EXPECT's patch: each whole,
# partial or missing.
rp_staged_state() {
    local expect=$1 out="" a name want
    for a in QiraUpgrade.tar:new/QiraUpgrade.tar QiraUpgradePackages:packages QiraUpgradeIndexdb.tgz:indexdb.tgz \
        QiraUpgradeQirahdpackImg.tgz:qirahdpack_img.tgz; do
        name=${a%%:*}
        want=$expect/new/${a#*:}
        [ "$name" = QiraUpgrade.tar ] && [ -e /volume1/QiraUpgrade.tar.gz ] && name=QiraUpgrade.tar.gz want=$expect/new/hda1.tgz
        if [ ! -e "/volume1/$name" ]; then out="$out $name:missing"
        elif cmp -s "/volume1/$name" "$want"; then out="$out $name:whole"
        else out="$out $name:partial"
        fi
    done
    echo "${out# }"
}

# ---- the phases ------------------------------------------------------------------

rp_record() {
    local scenario=$1 fs=$2 setup=$3 want=0
    rp_appliance "$fs" "$setup"
    rp_expect_write /run/expect
    sync
    vm_mark $RP_MARK_START start
    app_run --reader "/vm/bin/mark_driver progress /dev/appliance $RP_MARK_R0 R:0"
    vm_mark $RP_MARK_END end
    [ "$setup" = fail5 ] && want=21
    expect_eq "exit status" "$want" "$RUN_STATUS"
    vm_say "$VM_RECORD $scenario | exit $RUN_STATUS after $RUN_SECONDS s | $(lines_of "$CASE_DIR/trail" | tr -d ' ')"
}

rp_random() {
    local scenario=$1 fs=$2 setup=$3 want=0
    rp_appliance "$fs" "$setup"
    rp_expect_write /run/expect
    sync
    vm_say "$VM_UPDATER_START"
    app_run --reader "/vm/bin/mark_driver console R:0"
    vm_say "$VM_UPDATER_END $RUN_STATUS"
    [ "$setup" = fail5 ] && want=21
    expect_eq "exit status" "$want" "$RUN_STATUS"
    # Nothing to wait for: the kernel's own write-back is what the host's
    # cut may catch.
    sleep "$RP_AFTER_SECONDS"
}

rp_check() {
    local scenario=$1 expect=/run/expect boot2 boot1 staged
    rm -rf "$expect"
    mkdir -p "$expect"
    tar -xf /dev/expect -C "$expect" || fail "no tar on /dev/expect"
    app_root
    mkdir -p /volume1
    mount /dev/volume1 /volume1 || fail "mount /volume1"
    syslog_restart
    app_run
    boot2=$(rp_partition_state qiraboot2 "$expect/old" "$expect/new/new" $SET_BOOT2_FILES)
    boot1=$(rp_partition_state qiraboot1 "$expect/old/boot1" "$expect/new/new/boot1" $SET_BOOT1_FILES)
    staged=$(rp_staged_state "$expect")
    vm_say "$VM_RERUN $scenario | exit $RUN_STATUS | qiraboot2 $boot2 | qiraboot1 $boot1 | staged $staged"
    expect_eq "exit status of the re-run" 0 "$RUN_STATUS"
    expect_eq "qiraboot2 after the re-run" new "$boot2"
    expect_eq "qiraboot1 after the re-run" new "$boot1"
}

# The scenario named on the command line, in the phase named there.
rp_main() {
    local scenario row_name fs setup found=0 row_fs row_setup
    scenario=$(vm_cmdline vm.scenario)
    set -f
    while IFS='|' read -r row_name fs setup; do
        row_name=$(echo $row_name)
        [ "$row_name" = "$scenario" ] || continue
        found=1
        row_fs=$(echo $fs)
        row_setup=$(echo $setup)
    done <<EOF
$(rp_scenarios)
EOF
    set +f
    [ $found -eq 1 ] || { vm_say "no scenario '$scenario'"; return 1; }
    [ -b /dev/appliance ] && [ -b /dev/expect ] || { vm_say "no disks appliance and expect: tests/vm/run --one-disk"; return 1; }
    case $(vm_cmdline vm.phase) in
        record) run_case "$scenario" rp_record "$scenario" "$row_fs" "$row_setup" ;;
        check) run_case "$scenario" rp_check "$scenario" ;;
        random) run_case "$scenario" rp_random "$scenario" "$row_fs" "$row_setup" ;;
        *) vm_say "no phase: vm.phase=record, check or random" ;;
    esac
}

rp_main
