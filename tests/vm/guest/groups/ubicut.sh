# The UBI branch under UBI's own power-cut emulation: after the N-th erase
# counter or volume header write UBI turns read-only, as if the power had
# gone, while the machine runs on; then the volume is detached, attached
# again and looked at. Not in the ctest label (tests/vm/run ubicut).
. /vm/media.sh

# Each file of the volume against the patch: new, empty, other(size),
# missing; checksum.qira against the merged lines the branch writes.
ubi_volume_state() {
    local f want s
    for f in $UBI_FILES checksum.qira; do
        want=/run/patch/$f
        if [ $f = checksum.qira ]; then
            checksum_lines /run/patch/checksum.qira $UBI_FILES >/run/merged
            want=/run/merged
        fi
        if [ ! -e "/mnt/ubi/$f" ]; then s=missing
        elif [ ! -s "/mnt/ubi/$f" ]; then s=empty
        elif cmp -s "/mnt/ubi/$f" "$want"; then s=new
        else s="other($(wc -c <"/mnt/ubi/$f"))"
        fi
        printf '%s:%s ' "$f" "$s"
    done
}

# A whole pass of the UBI branch with the cut armed at header write N, and
# what the volume is expected to hold then (ubi_volume_state, sizes aside).
# Usage: ubi_power_cut N EXPECTED
ubi_power_cut() {
    local n=$1 want=$2 d=/sys/kernel/debug/ubi/ubi0
    media_appliance support_ubifs_volume
    nand_setup
    media_patch ubi
    mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
    # No background work of UBI's own: only the branch's writes count.
    echo 1 >$d/tst_disable_bgt
    echo "$n" >$d/tst_emulate_power_cut_min
    echo "$n" >$d/tst_emulate_power_cut_max
    echo 3 >$d/tst_emulate_power_cut
    app_run
    echo 0 >$d/tst_emulate_power_cut
    grep -q ' /tmp/bootmnt ' /proc/mounts && umount -f /tmp/bootmnt
    /usr/sbin/ubidetach -m 0 >/dev/null || fail "ubidetach"
    /usr/sbin/ubiattach -m 0 >/dev/null || fail "ubiattach"
    mount -t ubifs ubi0:patch /mnt/ubi || fail "mount ubifs"
    vm_say "ubi cut after header write $n: exit $RUN_STATUS, $(tail -n 1 "$CASE_DIR/trail"), emulated cuts $(dmesg | grep -c 'emulating a power cut'), volume: $(ubi_volume_state)"
    expect_eq "the volume after the cut at $n" "$want" "$(ubi_volume_state | sed 's/([0-9]*)//g')"
    nand_teardown
}

ubi_power_cut_early() {
    ubi_power_cut 1 "zImage:new rd.gz:new grub_cksum.qira:new hda1.tgz:new updater:other VERSION:empty checksum.qira:empty "
}
run_case ubi-power-cut-early ubi_power_cut_early

ubi_power_cut_late() {
    ubi_power_cut 12 "zImage:new rd.gz:new grub_cksum.qira:new hda1.tgz:new updater:new VERSION:new checksum.qira:new "
}
run_case ubi-power-cut-late ubi_power_cut_late
