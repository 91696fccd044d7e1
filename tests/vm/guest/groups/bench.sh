# Native figures of a whole update (scripts/bench's "vm"; not a test): the
# updater's run time next to the same programs and the same fixed waits run
# by hand from a shell script, and its peak resident set (VmHWM, sampled
# while it runs) next to that of a program linked the same way that does
# nothing. Each figure is printed as the line "figure NAME UPDATER BY_HAND"
# (console.sh), the mean of RUNS runs.
. /vm/updates.sh

RUNS=3

# The updater's VmHWM, sampled until it ends, into /run/hwm.
watch_hwm() {
    local p
    : >/run/hwm
    while :; do
        for p in $(pidof updater); do
            awk '/^VmHWM:/ { print $2 }' "/proc/$p/status" 2>/dev/null >>/run/hwm
        done
        usleep 20000
    done
}

# What a full pass runs, by hand: the analysis' questions, the first look,
# the backup, the install with its checksum merge, the wait, the
# verification, the BIOS tool with its modules, the staging with the
# decompression's one-second poll, and the system patch copy; each command
# through a shell as system() starts it, the mounts with mount(8).
by_hand() {
    local d=$PATCH_DIR m=/tmp/bootmnt f
    cd "$d" || return 1
    /usr/bin/get_key_value /etc.defaults/qirainfo.conf support_ubifs_volume >/dev/null
    /usr/bin/get_key_value /etc.defaults/qirainfo.conf supportraid >/dev/null
    /usr/sbin/sfdisk -l -uS -N1 /dev/sda >/dev/null
    /usr/sbin/sfdisk -l -uS -N3 /dev/sda >/dev/null
    mount /dev/sda1 /tmpRoot && umount /tmpRoot
    mkdir -p $m
    mount /dev/qiraboot2 $m && umount $m
    mount /dev/qiraboot2 $m
    sh -c "/bin/mkdir -p /volume1/qirab@ckup"
    for f in zImage rd.gz grub_cksum.qira hda1.tgz updater VERSION checksum.qira; do
        sh -c "cp -f $m/$f /volume1/qirab@ckup" 2>/dev/null
    done
    sh -c "/bin/rm -f /tmp/checksum.qira.tmp"
    for f in zImage rd.gz grub_cksum.qira; do
        sh -c "/bin/grep -i $f checksum.qira >> /tmp/checksum.qira.tmp"
        sh -c "/bin/cp -f $f $m"
    done
    for f in hda1.tgz updater VERSION; do sh -c "/bin/rm -f $m/$f"; done
    sh -c "/bin/cp -f /tmp/checksum.qira.tmp $m/checksum.qira"
    sh -c "/bin/sync"
    umount $m
    sleep 5
    mount /dev/qiraboot2 $m
    for f in zImage rd.gz grub_cksum.qira; do sh -c "/usr/bin/cksum -o 3 $m/$f" >/dev/null; done
    umount $m
    for f in isfl_drv_x64.ko lfdd_drv.ko; do /bin/cp "$d/$f" "/lib/modules/$f"; done
    for f in isfl_drv_x64.ko lfdd_drv.ko; do /usr/sbin/insmod "/lib/modules/$f"; done
    sh -c "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N"
    /usr/sbin/rmmod isfl_drv
    /usr/sbin/rmmod lfdd_drv
    sh -c "/usr/bin/xz -cd $d/hda1.tgz > /volume1/QiraUpgrade.tar"
    # The decompression is looked at once a second.
    sleep 1
    sh -c "/bin/mv -f $d/packages /volume1/QiraUpgradePackages"
    sh -c "/bin/mv -f $d/indexdb.tgz /volume1/QiraUpgradeIndexdb.tgz"
    sh -c "/bin/mv -f $d/qirahdpack_img.tgz /volume1/QiraUpgradeQirahdpackImg.tgz"
    mount /dev/sda1 /tmpRoot
    sh -c "/bin/rm -rf /tmpRoot/.qira/patch"
    sh -c "/bin/mkdir -p /tmpRoot/.qira/patch"
    for f in $(cat "$VM_FILES/system-patch-files"); do
        sh -c "/bin/cp -f $f /tmpRoot/.qira/patch" 2>/dev/null
    done
    umount /tmpRoot
    /bin/rm -rf /volume1/qirab@ckup
    cd /
}

mean() { awk '{ s += $1 } END { printf "%.2f", s / NR }' "$1"; }

figures() {
    local i watcher t0
    : >/run/t.updater
    : >/run/t.hand
    : >/run/hwm.max
    : >/run/hwm.floor
    i=0
    while [ $i -lt $RUNS ]; do
        app_reset
        patch_build default
        watch_hwm &
        watcher=$!
        app_run
        kill $watcher
        wait $watcher 2>/dev/null
        expect_eq "exit status" 0 "$RUN_STATUS"
        echo "$RUN_SECONDS" >>/run/t.updater
        sort -n /run/hwm | tail -n 1 >>/run/hwm.max

        app_reset
        patch_build default
        t0=$(vm_now)
        by_hand >/dev/null 2>&1
        vm_since "$t0" >>/run/t.hand

        run_program /vm/bin/resident_floor_driver
        awk '{ print $2 }' "$CASE_DIR/out" >>/run/hwm.floor
        i=$((i + 1))
    done
    vm_say "$VM_FIGURE whole-update-seconds $(mean /run/t.updater) $(mean /run/t.hand)"
    vm_say "$VM_FIGURE whole-update-VmHWM-kB $(mean /run/hwm.max) $(mean /run/hwm.floor)"
}
run_case figures figures
