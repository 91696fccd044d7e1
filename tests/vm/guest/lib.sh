# The virtual appliance's library (busybox sh), sourced by init and the
# groups: the machine, the appliance of each scenario, runs of the program or
# of a test driver, what they leave, and the checks.
#
# The console is the host's only view. Lines for it start with "=== vm: ":
#   === vm: booted in S s
#   === vm: group G: start
#   === vm: case NAME: start
#   === vm: case NAME: PASS (S s)       or    === vm: case NAME: FAIL (S s)
#                                            followed by what failed and what
#                                            the case saw, each line "  | ..."
#   === vm: cut                          the machine stops at once (vm_cut)
#   === vm: row NAME | ...               a row of the power-cut matrix
#                                        (groups/powercut.sh)
#   === vm: group G: end: P passed, F failed
#
# A scenario is a case, a function that run_case runs:
#   full_pass() {
#       app_reset             # a fresh appliance (devices, root, stand-ins)
#       patch_build           # the default patch in /volume1/upd@te
#       app_run               # the updater, as /volume1/upd@te/updater
#       expect_eq "exit status" 0 "$RUN_STATUS"
#   }
#   run_case full-pass full_pass
# "vm.only=NAME,NAME" on the kernel command line runs only those cases.

# ---- the machine ----------------------------------------------------------------

vm_say() { echo "=== vm: $*"; }

# The value of "KEY=" on the kernel command line.
vm_cmdline() {
    for w in $(cat /proc/cmdline); do
        case $w in "$1="*) echo "${w#*=}"; return ;; esac
    done
}

# Seconds since the kernel started, to the hundredth.
vm_now() { cut -d' ' -f1 /proc/uptime; }
vm_since() { awk -v a="$1" -v b="$(vm_now)" 'BEGIN { printf "%.2f", b - a }'; }

# The block devices are virtio disks, each found by its serial (the host
# names them): their nodes get the appliance's names. One disk "appliance"
# (tests/vm/run --one-disk) holds them as its partitions instead, in the
# order of VM_ONE_DISK_PARTS; that layout has no sda4.
VM_DISKS="qiraboot1 qiraboot2 sda1 sda4 volume1"
VM_ONE_DISK_PARTS="qiraboot1 qiraboot2 sda1 volume1"

vm_boot() {
    mount -t sysfs sysfs /sys
    mount -t devtmpfs devtmpfs /dev
    mkdir -p /dev/pts /dev/shm
    ln -s /proc/self/fd /dev/fd
    ln -s /proc/self/fd/0 /dev/stdin
    ln -s /proc/self/fd/1 /dev/stdout
    ln -s /proc/self/fd/2 /dev/stderr
    mount -t devpts devpts /dev/pts
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mount -t tmpfs -o mode=755 tmpfs /run
    hostname qira
    for m in virtio_pci virtio_blk crc32c_generic ext4 vfat nls_cp437 nls_ascii nls_iso8859-1 nls_utf8; do
        busybox modprobe "$m" || vm_say "cannot load $m"
    done
    for b in /sys/block/vd*; do
        [ -e "$b/serial" ] || continue
        name=$(cat "$b/serial")
        mknod "/dev/$name" b $(tr ':' ' ' <"$b/dev")
        [ "$name" = appliance ] && vm_one_disk_parts "$b"
    done
    want=$VM_DISKS
    [ -b /dev/appliance ] && want=$VM_ONE_DISK_PARTS
    for d in $want; do
        [ -b "/dev/$d" ] || vm_say "no disk $d"
    done
    # The appliance's kernel files: a small file system of their own over
    # /proc/sys/kernel, as on an appliance whose kernel has them.
    mount -t tmpfs -o mode=755 kernelfiles /proc/sys/kernel
    vm_say "booted in $(vm_now) s"
}

# The partitions of the disk at SYSFS_DIR get the names of
# VM_ONE_DISK_PARTS by their numbers.
vm_one_disk_parts() {
    local disk=$1 n=1 name part
    for name in $VM_ONE_DISK_PARTS; do
        part=$disk/${disk##*/}$n
        if [ -e "$part/dev" ]; then
            mknod "/dev/$name" b $(tr ':' ' ' <"$part/dev")
        fi
        n=$((n + 1))
    done
}

# Writes the mark "=== mark TEXT" at sector SECTOR (8 and up) of the disk
# "appliance", below its first partition, with nothing flushed: in the
# host's log of the disk's writes it stands between what came before and
# what came after (tests/vm/run --log-writes).
vm_mark() {
    local sector=$1 text=$2
    /vm/bin/mark_driver write /dev/appliance "$sector" "$text" || fail "mark $text"
}

# Ends the machine; the host sees qemu end.
vm_off() {
    sync
    busybox reboot -f
    sleep 60
}

# Stops the machine at once, as a power cut would: nothing more is written
# to the disks, what the kernel had not written yet is lost. The host keeps
# the disks for a second boot on them (tests/vm/run --keep-disks).
vm_cut() {
    vm_say "cut${1:+ $1}" >/dev/console
    echo b >/proc/sysrq-trigger
    sleep 60
}

# Cuts the machine at the N-th start of the program at PATH, before it runs;
# its other starts run it as before. Only programs started by their path
# can be caught so: busybox's shell runs its own applets for bare names.
cut_on_start() {
    saved=/run/cut/${1##*/}
    mkdir -p /run/cut
    mv "$1" "$saved"
    cat >"$1" <<EOF
#!/bin/sh
n=\$((\$(cat $saved.count 2>/dev/null || echo 0) + 1))
echo \$n >$saved.count
if [ \$n -eq $2 ]; then
    . /vm/lib.sh
    vm_cut "at start $2 of $1"
fi
exec $saved "\$@"
EOF
    chmod 755 "$1"
}

# Cuts the machine at the N-th shell command ("sh -c TEXT") whose text
# matches the shell pattern PATTERN: the updater runs every command line
# through /bin/sh, so each can be caught whatever program it names (cut-sh
# takes the place of /bin/sh). HOW:
#   start              before the command runs: what the kernel had not
#                      written is lost
#   after              once it has ended, the same
#   lowered            once it has ended, at the next lowering of the
#                      install flag (the boot lock's release), the same
#   flushed            before it runs, once the kernel has written back
#                      all it holds (as its own writeback may have by then)
#   mid FILE BYTES     while it runs: once FILE holds BYTES bytes, every
#                      other process stops, what the kernel holds is
#                      written back, and the machine stops
#                      (power_cut_driver)
# Usage: cut_on_command N PATTERN HOW [FILE BYTES]
cut_on_command() {
    mkdir -p /run/cut
    echo 0 >/run/cut/sh.count
    echo "$1" >/run/cut/sh.n
    printf '%s' "$2" >/run/cut/sh.pattern
    echo "$3 ${4:-} ${5:-}" >/run/cut/sh.how
    rm -f /bin/sh
    cp /vm/cut-sh /bin/sh
    chmod 755 /bin/sh
}

# Lets only the explicit syncs and unmounts write to the disks: the
# kernel's flusher never runs, dirty data neither expires nor reaches the
# background limit, and ext4's journal commits every 10 minutes (the
# volume from now on, the system partition from its next mount). What a
# cut loses is then exactly what was written since the last sync or
# unmount of its file system.
writeback_explicit() {
    echo 0 >/proc/sys/vm/dirty_writeback_centisecs
    echo 360000 >/proc/sys/vm/dirty_expire_centisecs
    echo 450000000 >/proc/sys/vm/dirty_bytes
    echo 400000000 >/proc/sys/vm/dirty_background_bytes
    /usr/sbin/tune2fs -E mount_opts=commit=600 /dev/sda1 >/dev/null || fail "tune2fs sda1"
    mount -o remount,commit=600 /volume1 || fail "remount /volume1"
}

# ---- cases and checks ----------------------------------------------------------

VM_PASSED=0
VM_FAILED=0

case_start() {
    CASE_NAME=$1
    CASE_FAILS=""
    CASE_START=$(vm_now)
    CASE_DIR=/run/case
    PLATFORM=$PLATFORM_DEFAULT
    BOOT1_FS=ext2
    BOOT2_FS=ext2
    rm -rf "$CASE_DIR"
    mkdir -p "$CASE_DIR"
    vm_say "case $CASE_NAME: start"
}

# run_case NAME FUNCTION [ARG...]: FUNCTION with the ARGs as case NAME.
run_case() {
    only=$(vm_cmdline vm.only)
    if [ -n "$only" ]; then
        case ",$only," in *",$1,"*) ;; *) return 0 ;; esac
    fi
    case_start "$1"
    fn=$2
    shift 2
    "$fn" "$@"
    case_end
}

# A failed check: noted, and the case goes on.
fail() { CASE_FAILS="$CASE_FAILS$*
"; }

expect_eq() {
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
expect_true() {
    desc=$1
    shift
    "$@" || fail "$desc"
}
# Files equal byte for byte.
expect_same() {
    cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"
}
# The lines of a file, joined by " | ", equal to the text.
expect_lines() {
    expect_eq "$1" "$2" "$(lines_of "$3")"
}
lines_of() { awk 'NR > 1 { printf " | " } { printf "%s", $0 }' "$1"; }
# A line of the log, exactly, N times (default: at least once).
expect_log() {
    n=$(grep -cxF -- "$1" "$CASE_DIR/log")
    if [ -n "${2:-}" ]; then
        expect_eq "times logged: $1" "$2" "$n"
    elif [ "$n" -eq 0 ]; then
        fail "not logged: $1"
    fi
}
expect_at_least() {
    awk -v a="$2" -v b="$3" 'BEGIN { exit !(b >= a) }' || fail "$1: expected at least $2, got $3"
}

case_end() {
    t=$(vm_since "$CASE_START")
    if [ -z "$CASE_FAILS" ]; then
        VM_PASSED=$((VM_PASSED + 1))
        vm_say "case $CASE_NAME: PASS ($t s)"
        return
    fi
    VM_FAILED=$((VM_FAILED + 1))
    vm_say "case $CASE_NAME: FAIL ($t s)"
    {
        printf '%s' "$CASE_FAILS"
        for f in status trail syslog out err calls; do
            [ -s "$CASE_DIR/$f" ] || continue
            echo "-- $f:"
            cat "$CASE_DIR/$f"
        done
    } | sed 's/^/  | /'
}

vm_group_end() {
    vm_say "group $1: end: $VM_PASSED passed, $VM_FAILED failed"
}

# ---- the appliance ----------------------------------------------------------------

# Where the programs of the appliance are looked for; the stand-ins are
# copies of the recorder (tests/common/stand-ins/recorder), which notes every
# call in /.recorder and does its default work: the script of the same name
# in /vm/stand-ins, the real program, or nothing.
STAND_INS="/usr/bin/get_key_value:get_key_value /usr/bin/cksum:cksum /usr/sbin/sfdisk:sfdisk
/usr/sbin/insmod: /usr/sbin/rmmod: /usr/sbin/poweroff: /usr/sbin/reboot: /usr/sbin/halt: /usr/sbin/shutdown:
/usr/qira/etc/rc.d/J30DisableNCQ.sh:"
# The real NAND tools, recorded too.
NAND_TOOLS="flash_erase nandwrite nanddump"

# Puts a stand-in at PATH whose default work is WORK (a file; none: exit 0).
stand_in() {
    rm -f "$1"
    mkdir -p "$(dirname "$1")" /.recorder/work
    cp /vm/stand-ins/recorder "$1"
    chmod 755 "$1"
    rm -f "/.recorder/work/${1##*/}"
    [ -z "${2:-}" ] || ln -s "$2" "/.recorder/work/${1##*/}"
}

# What the next calls of a stand-in do, one line each, the last repeating:
# "run", "exit STATUS [OUTPUT]" (OUTPUT in printf's %b escapes), ...
plan() {
    name=$1
    shift
    rm -f "/.recorder/count/$name"
    printf '%s\n' "$@" >"/.recorder/plan/$name"
}

# Calls of a stand-in: one line each, its arguments joined by blanks.
calls_of() {
    awk -v want="$1" '
        /^call / { name = $2; n = $3; args = ""; if (n == 0 && name == want) print ""; next }
        { len = $0; getline; args = args (args == "" ? "" : " ") $0; if (--n == 0 && name == want) print args }
    ' /.recorder/calls
}

# Formats a device: ext2, ext4, vfat. (The programs of e2fsprogs and
# dosfstools by their paths: busybox's shell prefers its own applets.)
dev_format() {
    case $2 in
        vfat) /usr/sbin/mkfs.fat "/dev/$1" >/dev/null 2>&1 || fail "mkfs.fat $1" ;;
        *) /usr/sbin/mke2fs -q -F -t "$2" "/dev/$1" >/dev/null 2>&1 || fail "mke2fs $1" ;;
    esac
}
# Mounts a device for the scenario's own look at /mnt/NAME.
dev_mount() {
    mkdir -p "/mnt/$1"
    mount "/dev/$1" "/mnt/$1"
}
dev_umount() { umount "/mnt/$1"; }
# Writes a file on a mounted device or anywhere: PATH TEXT.
put() {
    mkdir -p "$(dirname "$1")"
    printf '%s' "$2" >"$1"
}

# key="value" lines.
keys() {
    while [ $# -ge 2 ]; do
        printf '%s="%s"\n' "$1" "$2"
        shift 2
    done
}
SYSTEM_VERSION="majorversion 5 minorversion 0 buildphase 0 buildnumber 7000"
PLATFORM_DEFAULT="unique qira_x86_qn300 support_emmc_boot no support_ubifs_volume no supportraid no supportuart2 no kelvarn no"
PLATFORM=$PLATFORM_DEFAULT
# The default platform with one key's value changed: KEY VALUE.
platform_with() { echo "$PLATFORM_DEFAULT" | sed "s/\(^\| \)$1 [^ ]*/\1$1 $2/"; }

OLD_ZIMAGE="old kernel image
"
OLD_RD="old ramdisk image
"
OLD_GRUB="old grub checksum
"

# A fresh appliance: what an earlier case left is gone; the devices are
# formatted anew and hold the installed system: the second boot partition
# (BOOT2_FS, default ext2) the old boot set with its checksum file, the
# first (BOOT1_FS, default ext2) the boot loader and GRUB_VER, the system
# partition (sda1) the system's VERSION and identity; the volume /volume1
# holds an empty upd@te; the root is app_root's; the system log goes to a
# fresh file.
app_reset() {
    app_root
    app_disks_fill
    syslog_restart
}

# The appliance's root, its disks left as they are: nothing of an earlier
# case mounted, /initrd, /etc.defaults, the kernel files and the stand-ins.
app_root() {
    for m in /tmp/bootmnt /tmpRoot /volume1 /mnt/*; do
        while grep -q " $m " /proc/mounts; do umount "$m" 2>/dev/null || umount -l "$m"; done
    done
    rm -rf /tmp/* /tmp/.[!.]* /.recorder /etc.defaults /tmpRoot /var/packages /initrd /usr/qira/bin/qirapkg \
        /lib/modules/isfl_drv_x64.ko /lib/modules/lfdd_drv.ko /mnt
    mkdir -p /tmpRoot /var/packages /initrd /etc.defaults /.recorder/count /.recorder/plan /.recorder/work /mnt
    : >/.recorder/calls
    keys $SYSTEM_VERSION >/etc.defaults/VERSION
    keys $PLATFORM >/etc.defaults/qirainfo.conf
    printf 'QN300-j1\n' >/proc/sys/kernel/qira_hw_version
    printf '0' >/proc/sys/kernel/qira_install_flag

    for s in $STAND_INS; do
        work=${s#*:}
        stand_in "${s%%:*}" "${work:+/vm/stand-ins/$work}"
    done
    for t in $NAND_TOOLS; do stand_in "/usr/qira/bin/$t" "/usr/lib/mtd-utils/$t"; done
}

# The devices formatted anew and filled as app_reset says, the volume
# mounted.
app_disks_fill() {
    dev_format qiraboot1 "${BOOT1_FS:-ext2}"
    dev_mount qiraboot1
    put /mnt/qiraboot1/EFI/boot/bootx64.efi "old boot loader
"
    put /mnt/qiraboot1/GRUB_VER 'GRUB_VERSION="3"
'
    put /mnt/qiraboot1/grub.conf "default 0
"
    dev_umount qiraboot1
    dev_format qiraboot2 "${BOOT2_FS:-ext2}"
    dev_mount qiraboot2
    put /mnt/qiraboot2/zImage "$OLD_ZIMAGE"
    put /mnt/qiraboot2/rd.gz "$OLD_RD"
    put /mnt/qiraboot2/grub_cksum.qira "$OLD_GRUB"
    checksum_file /mnt/qiraboot2 zImage rd.gz grub_cksum.qira >/tmp/ck && mv /tmp/ck /mnt/qiraboot2/checksum.qira
    dev_umount qiraboot2
    dev_format sda1 ext4
    dev_mount sda1
    mkdir -p /mnt/sda1/etc.defaults
    keys $SYSTEM_VERSION >/mnt/sda1/etc.defaults/VERSION
    keys unique qira_x86_qn300 >/mnt/sda1/etc.defaults/qirainfo.conf
    dev_umount sda1
    dev_format volume1 ext4
    mkdir -p /volume1
    mount /dev/volume1 /volume1
    mkdir -p /volume1/upd@te
    sync
}

# The system log of the runs: busybox's syslogd into a fresh file.
syslog_restart() {
    [ -f /run/syslogd.pid ] && kill "$(cat /run/syslogd.pid)" 2>/dev/null
    rm -f /run/syslog /dev/log
    syslogd -n -O /run/syslog &
    echo $! >/run/syslogd.pid
    n=0
    while [ ! -S /dev/log ] && [ $n -lt 300 ]; do usleep 10000; n=$((n + 1)); done
    [ -S /dev/log ] || fail "syslogd did not start"
}

# ---- patches ----------------------------------------------------------------------

# One line of checksum.qira for FILE named NAME: the CRC and size of
# "cksum -o 3", the name, the sample's position (size plus half the size)
# and the sum of the four bytes the verifier reads there.
checksum_entry() {
    size=$(wc -c <"$2")
    crc=$(/usr/lib/bed/gnu-cksum <"$2" | cut -d' ' -f1)
    if [ "$size" -eq 0 ]; then
        echo "$crc 0 $1 0 2767"
        return
    fi
    pos=$((size / 2))
    offset=$((size + pos))
    if [ $((pos + 3)) -ge "$size" ]; then
        if [ "$pos" -gt 3 ]; then pos=$((pos - 4)); elif [ "$size" -ge 4 ]; then pos=$((size - 4)); else pos=0; fi
    fi
    count=4
    [ "$size" -ge 4 ] || count=$size
    sum=$(dd if="$2" bs=1 skip="$pos" count="$count" 2>/dev/null | od -An -v -tu1 | awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s + 0 }')
    echo "$crc $size $1 $offset $sum"
}
# A checksum file over the files NAMES of DIR, with its summary line.
checksum_file() {
    dir=$1
    shift
    for n in "$@"; do checksum_entry "$n" "$dir/$n"; done >/tmp/ck.lines
    awk '{ s += $2; o += $4; c += $5; print } END { printf "# Qiracksum %d %d %d\n", s, o, c }' /tmp/ck.lines
    rm -f /tmp/ck.lines
}

PATCH_DIR=/volume1/upd@te
NEW_ZIMAGE_SIZE=3000
NEW_RD_SIZE=5000

# The default patch in PATCH_DIR: VERSION (5.1 build 7100, the same model),
# zImage, rd.gz, grub_cksum.qira, checksum.qira over the boot files,
# hda1.tgz, packages, indexdb.tgz, qirahdpack_img.tgz, the BIOS flash tool's
# files with the tool a stand-in, and the updater. Options: PATCH_SUMS (the
# files that checksum.qira lists), PATCH_PROGRAM (the program placed as
# "updater"; a test driver).
patch_build() {
    d=$PATCH_DIR
    mkdir -p "$d"
    keys unique qira_x86_qn300 majorversion 5 minorversion 1 buildphase 0 buildnumber 7100 extractsize 2048 \
        packageextractsize 512 indexdbextractsize 256 qirahdpackimgextractsize 256 >"$d/VERSION"
    { printf 'new kernel image: '; head -c "$NEW_ZIMAGE_SIZE" /dev/zero | tr '\0' k; echo; } >"$d/zImage"
    { printf 'new ramdisk image: '; head -c "$NEW_RD_SIZE" /dev/zero | tr '\0' r; echo; } >"$d/rd.gz"
    echo "new grub checksum" >"$d/grub_cksum.qira"
    cp /vm/data/hda1.tgz /vm/data/indexdb.tgz /vm/data/qirahdpack_img.tgz "$d/"
    echo "package list" >"$d/packages"
    printf '[Platform]\nFlashComplete=0\n' >"$d/platform.ini"
    { printf 'BIOS image: '; head -c 2000 /dev/zero | tr '\0' b; echo; } >"$d/bios.ROM"
    for m in isfl_drv_x64.ko lfdd_drv.ko isfl_drv_x64_3_2_40.ko lfdd_drv_3_2_40.ko; do
        echo "kernel module $m" >"$d/$m"
    done
    stand_in "$d/H2OFFT-Lx64"
    cp "${PATCH_PROGRAM:-/vm/bin/updater}" "$d/updater"
    chmod 755 "$d/updater"
    names=${PATCH_SUMS:-}
    if [ -z "$names" ]; then
        names="zImage rd.gz"
        [ -f "$d/vender" ] && names="$names vender"
        names="$names grub_cksum.qira"
        [ -f "$d/QiraBootLoader.efi" ] && names="$names QiraBootLoader.efi"
    fi
    checksum_file "$d" $names >"$d/checksum.qira"
    sync
}

# The new sets as a whole pass of the patch built in DIR leaves them, under
# DIR/new: the second boot partition's files at the top (its checksum file
# the merged lines of the three), the first's under boot1/, and the main
# archive's tar as the staging leaves it. The files that stay as they are
# in the patch are links to it (large boot files are not copied again).
patch_new_sets() {
    local dir=$1 f
    mkdir -p "$dir/new/boot1/EFI/boot"
    for f in zImage rd.gz grub_cksum.qira; do ln "$dir/$f" "$dir/new/$f"; done
    head -n 3 "$dir/checksum.qira" >"$dir/new/checksum.qira"
    ln "$dir/QiraBootLoader.efi" "$dir/new/boot1/EFI/boot/QiraBootLoader.efi"
    grep -i QiraBootLoader.efi "$dir/checksum.qira" >"$dir/new/boot1/EFI/boot/checksum.qira"
    cp "$dir/GRUB_VER" "$dir/new/boot1/GRUB_VER"
    xz -dc "$dir/hda1.tgz" >"$dir/new/QiraUpgrade.tar"
}

# ---- runs ------------------------------------------------------------------------

# Runs PROGRAM with ARGS as the appliance would start the updater: as root,
# from /, with a clean environment. Afterwards:
#   RUN_STATUS   its exit status
#   RUN_SECONDS  how long it ran
#   CASE_DIR/out, err    its standard output and error
#   CASE_DIR/trail       every progress value written, one a line ("P:60")
#   CASE_DIR/log         the system log's messages, one a line, the
#                        updater's "updater.c:<line> " and the source line
#                        of "Name(<line>)" written "N"
#   CASE_DIR/syslog      the system log as received
#   CASE_DIR/calls       the stand-ins' calls
# A run that outlives RUN_TIMEOUT seconds (default 120) is killed.
run_program() {
    prog=$1
    shift
    # The progress file is a FIFO held open by a reader, so that every
    # value written is seen in order.
    rm -f /tmp/update.progress
    mkfifo -m 666 /tmp/update.progress
    # RUN_PROGRESS_READER, when set, reads it in cat's place (a program
    # that copies its input to its output).
    ${RUN_PROGRESS_READER:-cat} 0<>/tmp/update.progress >"$CASE_DIR/progress.raw" &
    reader=$!
    : >/run/syslog
    t0=$(vm_now)
    (cd / && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TZ=UTC0 \
        timeout "${RUN_TIMEOUT:-120}" "$prog" "$@" >"$CASE_DIR/out" 2>"$CASE_DIR/err")
    RUN_STATUS=$?
    RUN_SECONDS=$(vm_since "$t0")
    echo "$RUN_STATUS after $RUN_SECONDS s" >"$CASE_DIR/status"
    # Everything written is read once the end mark is.
    printf 'END:0:      ' >/tmp/update.progress
    n=0
    while ! grep -q 'END:0:' "$CASE_DIR/progress.raw" && [ $n -lt 500 ]; do usleep 10000; n=$((n + 1)); done
    kill "$reader"
    wait "$reader" 2>/dev/null
    rm -f /tmp/update.progress
    # The C:0 of each poll of a decompression that stays below one percent
    # (their number depends on time) counts once.
    sed 's/:      /\n/g' "$CASE_DIR/progress.raw" | grep -v '^END:0$' | grep . |
        awk '!(prev == "C:0" && $0 == "C:0") { print } { prev = $0 }' >"$CASE_DIR/trail"
    # syslogd writes what it has received before it answers a signal.
    usleep 200000
    cp /run/syslog "$CASE_DIR/syslog"
    # "Mon DD HH:MM:SS host facility.priority ident[pid]: message"
    sed -n 's/^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]\{8\} [^ ]* [^ ]* [^ :[]*\(\[[0-9]*\]\)\{0,1\}: //p' \
        "$CASE_DIR/syslog" |
        sed -e 's/^updater\.c:[0-9]* //' -e 's/^updater_reboot\.c:[0-9]* //' -e 's/(\([0-9][0-9]*\))/(N)/' \
            >"$CASE_DIR/log"
    calls_of_all >"$CASE_DIR/calls"
}
calls_of_all() {
    awk '/^call / { if (line != "") print line; line = $2; n = $3; next }
         { getline; line = line " " $0 } END { if (line != "") print line }' /.recorder/calls
}

# The updater from the patch directory.
app_run() { run_program "$PATCH_DIR/updater" "$@"; }

# ---- what a run leaves ---------------------------------------------------------

# The files of a directory tree, one relative path a line, sorted
# (lost+found left out).
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | grep -v '^lost+found/' | LC_ALL=C sort); }
# Every file of a device, copied to DIR (made anew).
dev_snapshot() {
    rm -rf "$2"
    mkdir -p "$2"
    dev_mount "$1"
    cp -a "/mnt/$1/." "$2/"
    rm -rf "$2/lost+found"
    dev_umount "$1"
}
# Two trees hold the same files with the same bytes.
expect_same_tree() {
    a=$(files_in "$2")
    b=$(files_in "$3")
    expect_eq "$1: files" "$a" "$b"
    for f in $a; do
        [ -f "$3/$f" ] && expect_same "$1: $f" "$2/$f" "$3/$f"
    done
}
# Nothing of a run is left held: no mount at the boot mount point, the
# install flag lowered.
expect_nothing_held() {
    expect_eq "mounted at /tmp/bootmnt" "" "$(grep ' /tmp/bootmnt ' /proc/mounts)"
    expect_eq "install flag" "0" "$(cat /proc/sys/kernel/qira_install_flag)"
}
