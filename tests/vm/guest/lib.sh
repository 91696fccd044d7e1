# The virtual appliance's library (busybox sh), sourced by init and the groups:
# the machine, the appliance of each scenario, runs of the program or of a
# test driver, what they leave, and the checks. Every function keeps its
# variables local and takes what it needs as arguments; the globals are the
# case's state (CASE_*), the results of the last run (RUN_*) and constants.
#
# The console is the host's only view; its lines are named in console.sh.
#
# The appliance's files, the patches and the old sets are made on the host by
# the bed's own builders (tests/vm/files/guest_files.cpp) and lie in
# VM_FILES: the guest copies them, and picks checksum lines by name, but never
# makes one.
#
# A scenario is a case, a function that run_case runs:
#   full_pass() {
#       app_reset             # a fresh appliance (devices, root, stand-ins)
#       patch_build default   # the default patch in /volume1/upd@te
#       app_run               # the updater, as /volume1/upd@te/updater
#       expect_eq "exit status" 0 "$RUN_STATUS"
#   }
#   run_case full-pass full_pass
# "vm.only=NAME,NAME" on the kernel command line runs only those cases.

. /vm/console.sh

VM_FILES=/vm/files

# ---- the machine ----------------------------------------------------------------

vm_say() { echo "$VM_SAY$*"; }

# The value of "KEY=" on the kernel command line.
vm_cmdline() {
    local key=$1 w
    for w in $(cat /proc/cmdline); do
        case $w in "$key="*) echo "${w#*=}"; return ;; esac
    done
}

# Seconds since the kernel started, to the hundredth.
vm_now() { cut -d' ' -f1 /proc/uptime; }
vm_since() { awk -v a="$1" -v b="$(vm_now)" 'BEGIN { printf "%.2f", b - a }'; }

# The appliance's disks (their list: /vm/disks), and those of a whole update
# in their order, the partitions of the one disk "appliance" (tests/vm/run
# --one-disk).
vm_disks() { awk '!/^#/ && NF { print $1 }' /vm/disks; }
vm_update_disks() { awk '!/^#/ && NF && $3 != "-" { print $3, $1 }' /vm/disks | sort -n | awk '{ print $2 }'; }

# The block devices are virtio disks, each found by its serial (the host
# names them): their nodes get the appliance's names. One disk "appliance"
# holds the disks of a whole update as its partitions instead.
vm_boot() {
    local m b name want d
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
    want=$(vm_disks)
    [ -b /dev/appliance ] && want=$(vm_update_disks)
    for d in $want; do
        [ -b "/dev/$d" ] || vm_say "no disk $d"
    done
    # The appliance's kernel files: a small file system of their own over
    # /proc/sys/kernel, as on an appliance whose kernel has them.
    mount -t tmpfs -o mode=755 kernelfiles /proc/sys/kernel
    vm_say "booted in $(vm_now) s"
}

# The partitions of the disk at SYSFS_DIR get the names of the disks of a
# whole update by their numbers.
vm_one_disk_parts() {
    local disk=$1 n=1 name part
    for name in $(vm_update_disks); do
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
# Usage: vm_cut [TEXT]
vm_cut() {
    local text=${1:-}
    vm_say "$VM_CUT${text:+ $text}" >/dev/console
    echo b >/proc/sysrq-trigger
    sleep 60
}

# Cuts the machine at the N-th start of the program at PATH, before it runs;
# its other starts run it as before. Only programs started by their path
# can be caught so: busybox's shell runs its own applets for bare names.
# Usage: cut_on_start PATH N
cut_on_start() {
    local path=$1 n=$2 saved=/run/cut/${1##*/}
    mkdir -p /run/cut
    mv "$path" "$saved"
    cat >"$path" <<EOF
#!/bin/sh
n=\$((\$(cat $saved.count 2>/dev/null || echo 0) + 1))
echo \$n >$saved.count
if [ \$n -eq $n ]; then
    . /vm/lib.sh
    vm_cut "at start $n of $path"
fi
exec $saved "\$@"
EOF
    chmod 755 "$path"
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
    local n=$1 pattern=$2 how=$3 file=${4:-} bytes=${5:-}
    mkdir -p /run/cut
    echo 0 >/run/cut/sh.count
    echo "$n" >/run/cut/sh.n
    printf '%s' "$pattern" >/run/cut/sh.pattern
    echo "$how $file $bytes" >/run/cut/sh.how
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

# The case's state: its name, its failed checks, its start, and the
# directory of what its runs leave.
case_start() {
    CASE_NAME=$1
    CASE_FAILS=""
    CASE_START=$(vm_now)
    CASE_DIR=/run/case
    rm -rf "$CASE_DIR"
    mkdir -p "$CASE_DIR"
    vm_say "case $CASE_NAME: start"
}

# run_case NAME FUNCTION [ARG...]: FUNCTION with the ARGs as case NAME.
run_case() {
    local name=$1 fn=$2 only
    shift 2
    only=$(vm_cmdline vm.only)
    if [ -n "$only" ]; then
        case ",$only," in *",$name,"*) ;; *) return 0 ;; esac
    fi
    case_start "$name"
    "$fn" "$@"
    case_end
}

# A failed check: noted, and the case goes on.
fail() { CASE_FAILS="$CASE_FAILS$*
"; }

# Usage: expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    local what=$1 want=$2 got=$3
    [ "$want" = "$got" ] || fail "$what: expected [$want], got [$got]"
}
# Usage: expect_true WHAT COMMAND [ARG...]
expect_true() {
    local what=$1
    shift
    "$@" || fail "$what"
}
# Files equal byte for byte. Usage: expect_same WHAT FILE FILE
expect_same() {
    local what=$1 a=$2 b=$3
    cmp -s "$a" "$b" || fail "$what: $a and $b differ"
}
# The lines of a file, joined by " | ", equal to the text.
# Usage: expect_lines WHAT TEXT FILE
expect_lines() {
    local what=$1 want=$2 file=$3
    expect_eq "$what" "$want" "$(lines_of "$file")"
}
lines_of() { awk 'NR > 1 { printf " | " } { printf "%s", $0 }' "$1"; }
# A line of the log, exactly, N times (default: at least once).
# Usage: expect_log LINE [N]
expect_log() {
    local line=$1 times=${2:-} n
    n=$(grep -cxF -- "$line" "$CASE_DIR/log")
    if [ -n "$times" ]; then
        expect_eq "times logged: $line" "$times" "$n"
    elif [ "$n" -eq 0 ]; then
        fail "not logged: $line"
    fi
}
# Usage: expect_at_least WHAT LEAST ACTUAL
expect_at_least() {
    local what=$1 least=$2 got=$3
    awk -v a="$least" -v b="$got" 'BEGIN { exit !(b >= a) }' || fail "$what: expected at least $least, got $got"
}

case_end() {
    local t f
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

vm_group_start() { vm_say "$(vm_group_start_text "$1")"; }
vm_group_end() { vm_say "$(vm_group_end_text "$1" "$VM_PASSED" "$VM_FAILED")"; }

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
# Usage: stand_in PATH [WORK]
stand_in() {
    local path=$1 work=${2:-}
    rm -f "$path"
    mkdir -p "$(dirname "$path")" /.recorder/work
    cp /vm/stand-ins/recorder "$path"
    chmod 755 "$path"
    rm -f "/.recorder/work/${path##*/}"
    [ -z "$work" ] || ln -s "$work" "/.recorder/work/${path##*/}"
}

# What the next calls of a stand-in do, one line each, the last repeating:
# "run", "exit STATUS [OUTPUT]" (OUTPUT in printf's %b escapes), ...
# Usage: plan NAME LINE...
plan() {
    local name=$1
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
# Usage: dev_format DEVICE FSTYPE
dev_format() {
    local dev=$1 fs=$2
    case $fs in
        vfat) /usr/sbin/mkfs.fat "/dev/$dev" >/dev/null 2>&1 || fail "mkfs.fat $dev" ;;
        *) /usr/sbin/mke2fs -q -F -t "$fs" "/dev/$dev" >/dev/null 2>&1 || fail "mke2fs $dev" ;;
    esac
}
# Mounts a device for the scenario's own look at /mnt/NAME.
dev_mount() {
    local dev=$1
    mkdir -p "/mnt/$dev"
    mount "/dev/$dev" "/mnt/$dev"
}
dev_umount() { umount "/mnt/$1"; }

# The size of a file in bytes.
file_size() { stat -c %s "$1"; }

# A fresh appliance: what an earlier case left is gone; the devices are
# formatted anew and hold what the bed's appliance holds (VM_FILES/devices:
# the second boot partition the old boot set with its checksum file, the
# first the boot loader and GRUB_VER, the system partition the system's
# VERSION and identity); the volume /volume1 holds an empty upd@te; the root
# is app_root's; the system log goes to a fresh file. Options:
#   --boot1 FS, --boot2 FS   the boot partitions' file system (default: the
#                            bed's, ext2)
#   --platform KEY           the platform with KEY "yes" (app_root)
app_reset() {
    local boot1="" boot2="" platform=""
    while [ $# -gt 0 ]; do
        case $1 in
            --boot1) boot1=$2 ;;
            --boot2) boot2=$2 ;;
            --platform) platform=$2 ;;
            *) fail "app_reset: unknown option $1"; return 1 ;;
        esac
        shift 2
    done
    app_root "$platform"
    app_disks_fill "$boot1" "$boot2"
    syslog_restart
}

# The appliance's root, its disks left as they are: nothing of an earlier
# case mounted, /initrd, /etc.defaults (the platform with KEY "yes" when
# one is named), the kernel files and the stand-ins.
# Usage: app_root [KEY]
app_root() {
    local platform=${1:-} m f s work t
    for m in /tmp/bootmnt /tmpRoot /volume1 /mnt/*; do
        while grep -q " $m " /proc/mounts; do umount "$m" 2>/dev/null || umount -l "$m"; done
    done
    rm -rf /tmp/* /tmp/.[!.]* /.recorder /etc.defaults /tmpRoot /var/packages /initrd /usr/qira/bin/qirapkg \
        /lib/modules/isfl_drv_x64.ko /lib/modules/lfdd_drv.ko /mnt
    mkdir -p /tmpRoot /var/packages /initrd /etc.defaults /.recorder/count /.recorder/plan /.recorder/work /mnt
    : >/.recorder/calls
    cp -R "$VM_FILES/appliance/etc.defaults/." /etc.defaults/
    if [ -n "$platform" ]; then
        cp "$VM_FILES/appliance/qirainfo.conf.$platform" /etc.defaults/qirainfo.conf || fail "no platform $platform"
    fi
    for f in "$VM_FILES"/appliance/kernel/*; do cp "$f" /proc/sys/kernel/; done

    for s in $STAND_INS; do
        work=${s#*:}
        stand_in "${s%%:*}" "${work:+/vm/stand-ins/$work}"
    done
    for t in $NAND_TOOLS; do stand_in "/usr/qira/bin/$t" "/usr/lib/mtd-utils/$t"; done
}

# The devices of VM_FILES/devices/list formatted anew with their files (the
# boot partitions with BOOT1_FS and BOOT2_FS when given), and the volume
# formatted and mounted.
# Usage: app_disks_fill [BOOT1_FS [BOOT2_FS]]
app_disks_fill() {
    local boot1=${1:-} boot2=${2:-} name fs
    set -- $(cat "$VM_FILES/devices/list")
    while [ $# -ge 2 ]; do
        name=$1 fs=$2
        shift 2
        case $name in
            qiraboot1) fs=${boot1:-$fs} ;;
            qiraboot2) fs=${boot2:-$fs} ;;
        esac
        dev_format "$name" "$fs"
        dev_mount "$name"
        cp -R "$VM_FILES/devices/$name/." "/mnt/$name/" || fail "files of $name"
        dev_umount "$name"
    done
    dev_format volume1 ext4
    mkdir -p /volume1
    mount /dev/volume1 /volume1
    mkdir -p /volume1/upd@te
    sync
}

# The system log of the runs: busybox's syslogd into a fresh file.
syslog_restart() {
    local n=0
    [ -f /run/syslogd.pid ] && kill "$(cat /run/syslogd.pid)" 2>/dev/null
    rm -f /run/syslog /dev/log
    syslogd -n -O /run/syslog &
    echo $! >/run/syslogd.pid
    while [ ! -S /dev/log ] && [ $n -lt 300 ]; do usleep 10000; n=$((n + 1)); done
    [ -S /dev/log ] || fail "syslogd did not start"
}

# Copies the system log to FILE once syslogd has written all it received: a
# mark line is logged after everything else and waited for (at most 10 s);
# FILE holds what came before it.
# Usage: syslog_copy FILE
syslog_copy() {
    local file=$1 mark n=0
    mark="vm-syslog-mark-$(vm_now)"
    logger -t vm "$mark"
    while ! grep -qF "$mark" /run/syslog && [ $n -lt 1000 ]; do usleep 10000; n=$((n + 1)); done
    grep -qF "$mark" /run/syslog || fail "the system log's mark never arrived"
    awk -v m="$mark" 'index($0, m) { exit } { print }' /run/syslog >"$file"
}

# ---- patches ----------------------------------------------------------------------

PATCH_DIR=/volume1/upd@te

# A patch that the bed's builders made (VM_FILES/patches/NAME: "default" is
# the bed's default patch) in DIR (default PATCH_DIR): its files, its
# stand-ins (the BIOS flash tool), and as "updater" PROGRAM (default: the
# program the patch names, whose bytes its checksum file may cover; the
# shipped updater /vm/bin/updater for most).
# Usage: patch_build NAME [DIR [PROGRAM]]
patch_build() {
    local name=$1 dir=${2:-$PATCH_DIR} program=${3:-} src=$VM_FILES/patches/$1 s
    [ -d "$src" ] || { fail "no patch $name"; return 1; }
    [ -n "$program" ] || program=/vm/bin/$(cat "$src.program")
    mkdir -p "$dir"
    cp -R "$src/." "$dir/"
    for s in $(cat "$src.stand-ins"); do stand_in "$dir/$s"; done
    cp "$program" "$dir/updater"
    chmod 755 "$dir/updater"
    sync
}

# The files of the old and new sets (VM_FILES/sets, patch_new_sets): the
# second boot partition's, its checksum file last, and the first's under
# boot1/ (the boot loader, its checksum file, GRUB_VER).
SET_BOOT2_FILES=$(cat "$VM_FILES/sets/boot2-files" 2>/dev/null)
SET_BOOT1_FILES=$(cat "$VM_FILES/sets/boot1-files" 2>/dev/null)

# The patch as built in PATCH_DIR, in /run/patch: before the run moves or
# copies any of it.
keep_patch() {
    rm -rf /run/patch
    cp -a "$PATCH_DIR" /run/patch
}

# The lines of the checksum file FILE for the files NAMES, in that order:
# what the updater merges into a boot partition's checksum file.
# Usage: checksum_lines FILE NAME...
checksum_lines() {
    local file=$1 n
    shift
    for n in "$@"; do awk -v n="$n" '$3 == n' "$file"; done
}

# The new sets as a whole pass of the patch built in DIR leaves them, under
# DIR/new: the second boot partition's files at the top (its checksum file
# the lines of the three), the first's under boot1/, and the main archive's
# tar as the staging leaves it. The files that stay as they are in the
# patch are links to it (large boot files are not copied again).
patch_new_sets() {
    local dir=$1 f boot2="" loader
    for f in $SET_BOOT2_FILES; do [ "$f" = checksum.qira ] || boot2="$boot2 $f"; done
    loader=$(echo "$SET_BOOT1_FILES" | head -n 1)
    mkdir -p "$dir/new/boot1/$(dirname "$loader")"
    for f in $boot2; do ln "$dir/$f" "$dir/new/$f"; done
    checksum_lines "$dir/checksum.qira" $boot2 >"$dir/new/checksum.qira"
    ln "$dir/${loader##*/}" "$dir/new/boot1/$loader"
    checksum_lines "$dir/checksum.qira" "${loader##*/}" >"$dir/new/boot1/$(dirname "$loader")/checksum.qira"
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
# With --reader CMD, CMD reads the progress FIFO in cat's place (a program
# that copies its input to its output). A run that outlives RUN_TIMEOUT
# seconds is killed.
# Usage: run_program [--reader CMD] PROGRAM [ARG...]
RUN_TIMEOUT=120
run_program() {
    local read_with=cat prog reader t0 n=0
    if [ "${1:-}" = --reader ]; then
        read_with=$2
        shift 2
    fi
    prog=$1
    shift
    # The progress file is a FIFO held open by a reader, so that every
    # value written is seen in order.
    rm -f /tmp/update.progress
    mkfifo -m 666 /tmp/update.progress
    $read_with 0<>/tmp/update.progress >"$CASE_DIR/progress.raw" &
    reader=$!
    : >/run/syslog
    t0=$(vm_now)
    (cd / && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TZ=UTC0 \
        timeout "$RUN_TIMEOUT" "$prog" "$@" >"$CASE_DIR/out" 2>"$CASE_DIR/err")
    RUN_STATUS=$?
    RUN_SECONDS=$(vm_since "$t0")
    echo "$RUN_STATUS after $RUN_SECONDS s" >"$CASE_DIR/status"
    # Everything written is read once the end mark is.
    printf 'END:0:      ' >/tmp/update.progress
    while ! grep -q 'END:0:' "$CASE_DIR/progress.raw" && [ $n -lt 500 ]; do usleep 10000; n=$((n + 1)); done
    kill "$reader"
    wait "$reader" 2>/dev/null
    rm -f /tmp/update.progress
    # The C:0 of each poll of a decompression that stays below one percent
    # (their number depends on time) counts once.
    sed 's/:      /\n/g' "$CASE_DIR/progress.raw" | grep -v '^END:0$' | grep . |
        awk '!(prev == "C:0" && $0 == "C:0") { print } { prev = $0 }' >"$CASE_DIR/trail"
    syslog_copy "$CASE_DIR/syslog"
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
# Usage: app_run [--reader CMD] [ARG...]
app_run() {
    if [ "${1:-}" = --reader ]; then
        local read_with=$2
        shift 2
        run_program --reader "$read_with" "$PATCH_DIR/updater" "$@"
        return
    fi
    run_program "$PATCH_DIR/updater" "$@"
}

# ---- what a run leaves ---------------------------------------------------------

# The files of a directory tree, one relative path a line, sorted
# (lost+found left out).
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | grep -v '^lost+found/' | LC_ALL=C sort); }
# Every file of a device, copied to DIR (made anew).
# Usage: dev_snapshot DEVICE DIR
dev_snapshot() {
    local dev=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    dev_mount "$dev"
    cp -a "/mnt/$dev/." "$dir/"
    rm -rf "$dir/lost+found"
    dev_umount "$dev"
}
# Two trees hold the same files with the same bytes.
# Usage: expect_same_tree WHAT DIR DIR
expect_same_tree() {
    local what=$1 a b f
    a=$(files_in "$2")
    b=$(files_in "$3")
    expect_eq "$what: files" "$a" "$b"
    for f in $a; do
        [ -f "$3/$f" ] && expect_same "$what: $f" "$2/$f" "$3/$f"
    done
}
# Nothing of a run is left held: no mount at the boot mount point, the
# install flag lowered.
expect_nothing_held() {
    expect_eq "mounted at /tmp/bootmnt" "" "$(grep ' /tmp/bootmnt ' /proc/mounts)"
    expect_eq "install flag" "0" "$(cat /proc/sys/kernel/qira_install_flag)"
}
