# Power cuts during a whole update. Each row of the table below is one cut
# point, run as two boots on the same disks (tests/vm/powercut):
#   vm.phase=cut    a fresh appliance, the cut armed, the updater run until
#                   the machine stops
#   vm.phase=check  what the cut left on every partition, then the same
#                   patch run again; the row's line ("=== vm: row ...") and
#                   a failed case when it is not the row's expected outcome
# "vm.row=NAME" names the row.
#
# Only the program's own syncs and unmounts reach the disks
# (writeback_explicit): a cut loses everything written since the last one
# of the file system, the same way every time. The rows "flushed" and "mid"
# show the other end, a cut after the kernel had written back all it held.
. /vm/updates.sh

# NAME | SETUP | TRIGGER | EXPECTED
#
# SETUP, words ("-": none):
#   big     the kernels (new 12 MB, old 6 MB) and boot loaders (new 4 MB,
#           old 2 MB) are large enough for a cut in the middle of a copy
#   fail5   the verification of the second boot partition fails five times
#           (the cksum stand-in answers wrongly), so the run restores
#   bigtar  the main archive unpacks to 8 MiB, for a cut in the middle of
#           its decompression
#   vfat    both boot partitions are vfat (else ext2)
# TRIGGER:
#   start|after|flushed|lowered N PATTERN
#                                    the N-th shell command that matches
#                                    PATTERN (cut_on_command)
#   mid N FILE BYTES PATTERN         the same, once FILE holds BYTES
#   program N PATH                   the N-th start of PATH (cut_on_start)
#   end                              once the run has ended
# EXPECTED: the row as the check prints it, without the sizes of partial
# files: fsck of qiraboot1, qiraboot2, sda1 and volume1 (vfat: "dirty"
# when only the mark of a mount never unmounted is found) | qiraboot2 |
# qiraboot1 | the backup qirab@ckup | the staged archives | the system
# patch copy .qira/patch | the re-run; "?" for a new row: printed only.
pc_rows() {
    cat <<'EOF'
backup-zImage | - | start 1 cp -f /tmp/bootmnt/zImage * | clean clean clean replayed, clean | old | old | none | none | old | exit 0, new, new, staged whole
backup-zImage-mid | big | mid 1 /volume1/qirab@ckup/zImage 1000000 cp -f /tmp/bootmnt/zImage * | clean clean clean replayed, clean | old | old | damaged: zImage:part-old | none | old | exit 0, new, new, staged whole
backup-rd.gz | - | start 1 cp -f /tmp/bootmnt/rd.gz * | clean clean clean replayed, clean | old | old | none | none | old | exit 0, new, new, staged whole
backup-grub_cksum | - | start 1 cp -f /tmp/bootmnt/grub_cksum.qira * | clean clean clean replayed, clean | old | old | none | none | old | exit 0, new, new, staged whole
backup-checksum | - | start 1 cp -f /tmp/bootmnt/checksum.qira * | clean clean clean replayed, clean | old | old | none | none | old | exit 0, new, new, staged whole
install-zImage | - | start 1 /bin/cp -f zImage /tmp/bootmnt/.zImage.new | clean clean clean replayed, clean | old; left: .zImage.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-zImage-mid | big | mid 1 /tmp/bootmnt/.zImage.new 4000000 /bin/cp -f zImage /tmp/bootmnt/.zImage.new | clean clean clean replayed, clean | old; left: .zImage.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-rd.gz | - | start 1 /bin/cp -f rd.gz /tmp/bootmnt/.rd.gz.new | clean clean clean replayed, clean | mixed, new: zImage; left: .rd.gz.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-grub_cksum | - | start 1 /bin/cp -f grub_cksum.qira /tmp/bootmnt/.grub_cksum.qira.new | clean clean clean replayed, clean | mixed, new: zImage rd.gz; left: .grub_cksum.qira.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-checksum | - | start 1 /bin/cp -f /tmp/checksum.qira.tmp * | clean clean clean replayed, clean | mixed, new: zImage rd.gz grub_cksum.qira; left: .checksum.qira.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-checksum-flushed | - | flushed 1 /bin/cp -f /tmp/checksum.qira.tmp * | clean clean clean replayed, clean | mixed, new: zImage rd.gz grub_cksum.qira; left: .checksum.qira.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
sync-before | - | start 1 /bin/sync | clean clean clean replayed, clean | new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
sync-after | - | after 1 /bin/sync | clean clean clean replayed, clean | new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
wait | - | lowered 1 /bin/sync | clean clean clean replayed, clean | new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
verify | - | program 1 /usr/bin/cksum | clean clean clean replayed, clean | new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
restore-zImage | fail5 | start 1 /bin/cp -f *qirab@ckup/zImage* | clean clean clean replayed, clean | new; left: .zImage.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
restore-zImage-mid | big fail5 | mid 1 /tmp/bootmnt/.zImage.new 1000000 /bin/cp -f *qirab@ckup/zImage* | clean clean clean replayed, clean | new; left: .zImage.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
loader | - | start 1 /bin/cp -af QiraBootLoader.efi * | clean clean clean replayed, clean | new | old; left: EFI/boot/.QiraBootLoader.efi.new | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
loader-mid | big | mid 1 /tmp/bootmnt/EFI/boot/.QiraBootLoader.efi.new 1000000 /bin/cp -af QiraBootLoader.efi * | clean clean clean replayed, clean | new | old; left: EFI/boot/.QiraBootLoader.efi.new | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-zImage-mid-vfat | big vfat | mid 1 /tmp/bootmnt/.zImage.new 4000000 /bin/cp -f zImage /tmp/bootmnt/.zImage.new | clean dirty clean replayed, clean | old; left: .zImage.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
install-rd.gz-vfat | vfat | start 1 /bin/cp -f rd.gz /tmp/bootmnt/.rd.gz.new | clean dirty clean replayed, clean | mixed, new: zImage; left: .rd.gz.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
restore-zImage-mid-vfat | big fail5 vfat | mid 1 /tmp/bootmnt/.zImage.new 1000000 /bin/cp -f *qirab@ckup/zImage* | clean dirty clean replayed, clean | new; left: .zImage.new | old | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
loader-vfat | vfat | start 1 /bin/cp -af QiraBootLoader.efi * | dirty clean clean replayed, clean | new | old; left: EFI/boot/.QiraBootLoader.efi.new | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
loader-mid-vfat | big vfat | mid 1 /tmp/bootmnt/EFI/boot/.QiraBootLoader.efi.new 1000000 /bin/cp -af QiraBootLoader.efi * | dirty clean clean replayed, clean | new | old; left: EFI/boot/.QiraBootLoader.efi.new | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
decompress | - | start 1 /usr/bin/xz -cd * | clean clean clean replayed, clean | new | new | old: checksum.qira grub_cksum.qira rd.gz zImage | none | old | exit 0, new, new, staged whole
decompress-mid | bigtar | mid 1 /volume1/QiraUpgrade.tar.part 1000000 /usr/bin/xz -cd * | clean clean clean replayed, clean | new | new | old: checksum.qira grub_cksum.qira rd.gz zImage | tar.part | old | exit 0, new, new, staged whole
migration | - | start 3 /bin/cp -f * /tmpRoot/.qira/patch | clean clean replayed, clean replayed, clean | new | new | old: checksum.qira grub_cksum.qira rd.gz zImage | tar:new | old | exit 0, new, new, staged whole
migration-flushed | - | flushed 3 /bin/cp -f * /tmpRoot/.qira/patch | clean clean replayed, clean replayed, clean | new | new | old: checksum.qira grub_cksum.qira rd.gz zImage | whole; the patch lacks packages indexdb.tgz qirahdpack_img.tgz | partial: 2 of 14 new files, 2 files | exit 0, new, new, staged tar:new
end | - | end | clean clean clean replayed, clean | new | new | old: checksum.qira grub_cksum.qira rd.gz zImage | whole; the patch lacks packages indexdb.tgz qirahdpack_img.tgz | new | exit 0, new, new, staged tar:new
EOF
}

# ---- the appliance and the two sets ------------------------------------------------

BOOT_FILES="zImage rd.gz grub_cksum.qira checksum.qira"
LOADER_FILES="EFI/boot/QiraBootLoader.efi EFI/boot/checksum.qira GRUB_VER"
# The system patch files that the run copies to .qira/patch.
SYSTEM_FILES="zImage rd.gz grub_cksum.qira updater VERSION bios.ROM checksum.qira platform.ini H2OFFT-Lx64
isfl_drv_x64.ko lfdd_drv.ko isfl_drv_x64_3_2_40.ko lfdd_drv_3_2_40.ko QiraBootLoader.efi"

# A file of TEXT followed by BYTES bytes of CHAR (none when BYTES is 0).
pc_file() {
    { printf '%s' "$2"; head -c "$3" /dev/zero | tr '\0' "$4"; } >"$1"
}

# The old sets as the appliance holds them, in DIR: the second boot
# partition's files at the top, the first boot partition's under boot1/.
pc_old_sets() {
    d=$1
    mkdir -p "$d/boot1/EFI/boot"
    if pc_has big; then
        pc_file "$d/zImage" "$OLD_ZIMAGE" 6000000 o
        pc_file "$d/boot1/EFI/boot/QiraBootLoader.efi" "old boot loader: " 2000000 l
    else
        pc_file "$d/zImage" "$OLD_ZIMAGE" 0 o
        pc_file "$d/boot1/EFI/boot/QiraBootLoader.efi" "old boot loader
" 0 l
    fi
    printf '%s' "$OLD_RD" >"$d/rd.gz"
    printf '%s' "$OLD_GRUB" >"$d/grub_cksum.qira"
    checksum_file "$d" zImage rd.gz grub_cksum.qira >"$d/checksum.qira"
    checksum_entry QiraBootLoader.efi "$d/boot1/EFI/boot/QiraBootLoader.efi" >"$d/boot1/EFI/boot/checksum.qira"
    printf 'GRUB_VERSION="3"\n' >"$d/boot1/GRUB_VER"
}

# The patch in PATCH_DIR: the default one with a new boot loader
# (GRUB_VERSION 4), larger files with "big", a larger main archive with
# "bigtar".
pc_patch() {
    mkdir -p "$PATCH_DIR"
    if pc_has big; then
        NEW_ZIMAGE_SIZE=12000000
        pc_file "$PATCH_DIR/QiraBootLoader.efi" "new boot loader: " 4000000 n
    else
        NEW_ZIMAGE_SIZE=3000
        pc_file "$PATCH_DIR/QiraBootLoader.efi" "new boot loader
" 0 n
    fi
    printf 'GRUB_VERSION="4"\n' >"$PATCH_DIR/GRUB_VER"
    patch_build
    pc_has bigtar && cp /vm/data/hda1-big.tgz "$PATCH_DIR/hda1.tgz"
    sync
}

# The new sets as a whole pass leaves them, in DIR (the patch built there,
# the boot partitions' files beside it).
pc_new_sets() {
    kept=$PATCH_DIR
    PATCH_DIR=$1
    pc_patch
    PATCH_DIR=$kept
    patch_new_sets "$1"
}

# A fresh appliance whose boot partitions hold the old sets and whose
# system partition holds an earlier update's copy of the system patch
# files, with the patch in place.
pc_appliance() {
    if pc_has vfat; then
        BOOT1_FS=vfat
        BOOT2_FS=vfat
    fi
    app_reset
    pc_old_sets /run/old
    dev_mount qiraboot2
    for f in $BOOT_FILES; do cp /run/old/$f /mnt/qiraboot2/$f; done
    dev_umount qiraboot2
    dev_mount qiraboot1
    cp -R /run/old/boot1/. /mnt/qiraboot1/
    dev_umount qiraboot1
    dev_mount sda1
    mkdir -p /mnt/sda1/.qira/patch
    for f in $BOOT_FILES; do cp /run/old/$f /mnt/sda1/.qira/patch/$f; done
    dev_umount sda1
    pc_patch
    if pc_has fail5; then
        plan cksum "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" run
    fi
    sync
}

pc_has() { case " $ROW_SETUP " in *" $1 "*) return 0 ;; esac; return 1; }

# ---- what is left --------------------------------------------------------------

# One file against its old and new forms: old, new, missing, empty,
# part-new or part-old (the first bytes of one), damaged.
pc_file_state() {
    if [ ! -e "$1" ]; then echo missing; return; fi
    if [ ! -s "$1" ]; then echo empty; return; fi
    if cmp -s "$1" "$3"; then echo new; return; fi
    if cmp -s "$1" "$2"; then echo old; return; fi
    n=$(wc -c <"$1")
    if head -c "$n" "$3" | cmp -s - "$1"; then echo "part-new($n)"; return; fi
    if head -c "$n" "$2" | cmp -s - "$1"; then echo "part-old($n)"; return; fi
    echo "damaged($n)"
}

# The files NAMES of DIR against OLD and NEW: "old" or "new" when all are
# the one set; "mixed" and the files that are new when all are whole
# files of either set; otherwise "damaged" and every file that is neither
# old nor new, with its state.
pc_set_state() {
    dir=$1 old=$2 new=$3
    shift 3
    whole=1 nold=0 nnew=0 news="" others=""
    for f in "$@"; do
        s=$(pc_file_state "$dir/$f" "$old/$f" "$new/$f")
        case $s in
            old) nold=$((nold + 1)) ;;
            new) nnew=$((nnew + 1)); news="$news ${f##*/}" ;;
            *) whole=0; others="$others ${f##*/}:$s" ;;
        esac
    done
    if [ $whole -eq 0 ]; then echo "damaged:$others"
    elif [ $nnew -eq 0 ]; then echo old
    elif [ $nold -eq 0 ]; then echo new
    else echo "mixed, new:$news"
    fi
}

# e2fsck's verdict on a device, read-only: clean, or errors. An ext4
# journal that needs recovery is replayed first, as the appliance's next
# mount would ("replayed, ...").
pc_fsck() {
    case $1 in
        qiraboot1 | qiraboot2)
            if pc_has vfat; then
                # "dirty": nothing but the mark of a mount that was never
                # unmounted, which every cut while mounted leaves (and the
                # notes that the guest has no iconv for the code page).
                /usr/sbin/fsck.fat -n "/dev/$1" >"$CASE_DIR/fsck.$1" 2>&1
                case $? in
                    0) echo clean ;;
                    *)
                        if grep -v -e '^fsck\.fat ' -e '^Cannot initialize conversion ' -e '^Using internal CP' \
                            -e '^Dirty bit is set' -e '^ Automatically removing dirty bit' \
                            -e '^Leaving filesystem unchanged' -e ' files, [0-9]*/[0-9]* clusters$' -e '^$' \
                            "$CASE_DIR/fsck.$1" | grep -q .; then
                            echo errors
                        else
                            echo dirty
                        fi ;;
                esac
                return
            fi ;;
    esac
    v=""
    if /usr/sbin/tune2fs -l "/dev/$1" 2>/dev/null | grep -q '^Filesystem features:.*needs_recovery'; then
        mkdir -p /mnt/replay
        mount "/dev/$1" /mnt/replay && umount /mnt/replay
        v="replayed, "
    fi
    /usr/sbin/e2fsck -fn "/dev/$1" >"$CASE_DIR/fsck.$1" 2>&1
    case $? in
        0) echo "${v}clean" ;;
        *) echo "${v}errors" ;;
    esac
}

# The two boot partitions against the old and new sets in /run/old and
# /run/new/new.
pc_boot2_state() {
    dev_mount qiraboot2
    echo "$(pc_set_state /mnt/qiraboot2 /run/old /run/new/new $BOOT_FILES)$(pc_leftovers /mnt/qiraboot2)"
    dev_umount qiraboot2
}
pc_boot1_state() {
    dev_mount qiraboot1
    echo "$(pc_set_state /mnt/qiraboot1 /run/old/boot1 /run/new/new/boot1 $LOADER_FILES)$(pc_leftovers /mnt/qiraboot1)"
    dev_umount qiraboot1
}
# The temporary names of a replace that a cut left in DIR (".NAME.new"),
# as "; left: NAME..." (nothing when there are none).
pc_leftovers() {
    left=$(cd "$1" && find . -name '.*.new*' | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    [ -z "$left" ] || echo "; left: $left"
}

# The backup directory: none, empty, or its files against the old set.
pc_backup_state() {
    b=/volume1/qirab@ckup
    if [ ! -d "$b" ]; then echo none; return; fi
    names=$(files_in "$b" | tr '\n' ' ' | sed 's/ $//')
    if [ -z "$names" ]; then echo empty; return; fi
    s=$(pc_set_state "$b" /run/old /run/none $names)
    [ "$s" = old ] && s="old: $names"
    echo "$s"
}

# The staged archives in the upgrade directory ("tar" with the state of
# QiraUpgrade.tar against the patch's tar, "tar.gz", "packages", "indexdb",
# "hdpack"; "whole" for all four with the tar whole, "none"), and what the
# patch directory lacks.
pc_staged_state() {
    out=""
    [ -e /volume1/QiraUpgrade.tar ] &&
        out="$out tar:$(pc_file_state /volume1/QiraUpgrade.tar /run/none /run/new/new/QiraUpgrade.tar)"
    [ -e /volume1/QiraUpgrade.tar.part ] && out="$out tar.part"
    for a in tar.gz:QiraUpgrade.tar.gz packages:QiraUpgradePackages indexdb:QiraUpgradeIndexdb.tgz \
        hdpack:QiraUpgradeQirahdpackImg.tgz; do
        [ -e "/volume1/${a#*:}" ] && out="$out ${a%%:*}"
    done
    [ "$out" = " tar:new packages indexdb hdpack" ] && out=" whole"
    [ -n "$out" ] || out=" none"
    lacks=""
    for f in hda1.tgz packages indexdb.tgz qirahdpack_img.tgz; do
        [ -e "$PATCH_DIR/$f" ] || lacks="$lacks $f"
    done
    [ -z "$lacks" ] || out="$out; the patch lacks$lacks"
    echo "${out# }"
}

# The system partition's copy of the system patch files: old (the earlier
# update's), new (all of this patch's), none, or what it holds.
pc_system_copy_state() {
    dev_mount sda1
    c=/mnt/sda1/.qira/patch
    if [ ! -d "$c" ]; then
        s=none
    elif [ "$(files_in "$c" | tr '\n' ' ')" = "$(echo $BOOT_FILES | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')" ] &&
        [ "$(pc_set_state "$c" /run/old /run/none $BOOT_FILES)" = old ]; then
        s=old
    else
        n=0
        for f in $SYSTEM_FILES; do cmp -s "$c/$f" "/run/new/$f" && n=$((n + 1)); done
        total=$(echo $SYSTEM_FILES | wc -w)
        held=$(files_in "$c" | wc -l)
        if [ "$n" -eq "$total" ] && [ "$held" -eq "$total" ]; then s=new
        elif [ "$held" -eq 0 ]; then s=empty
        else s="partial: $n of $total new files, $held files"
        fi
    fi
    dev_umount sda1
    echo "$s"
}

# ---- the two phases ------------------------------------------------------------

pc_cut() {
    pc_appliance
    writeback_explicit
    set -f
    set -- $ROW_TRIGGER
    set +f
    how=$1
    case $how in
        start | after | flushed | lowered)
            n=$2; shift 2
            cut_on_command "$n" "$*" "$how" ;;
        mid)
            n=$2 file=$3 bytes=$4; shift 4
            cut_on_command "$n" "$*" mid "$file" "$bytes" ;;
        program) cut_on_start "$3" "$2" ;;
        end) ;;
        *) fail "unknown trigger: $ROW_TRIGGER"; return ;;
    esac
    app_run
    [ "$how" = end ] && vm_cut "after the run's end (exit status $RUN_STATUS)"
    fail "the run ended (exit status $RUN_STATUS) before the cut"
}

pc_check() {
    # Before anything mounts them.
    fsck=""
    for d in qiraboot1 qiraboot2 sda1 volume1; do fsck="$fsck $(pc_fsck $d)"; done
    app_root
    pc_old_sets /run/old
    mkdir -p /volume1
    mount /dev/volume1 /volume1 || fail "mount /volume1"
    rm -rf /run/new
    pc_new_sets /run/new
    boot2=$(pc_boot2_state)
    boot1=$(pc_boot1_state)
    backup=$(pc_backup_state)
    staged=$(pc_staged_state)
    system=$(pc_system_copy_state)
    syslog_restart
    app_run
    rerun="exit $RUN_STATUS, $(pc_boot2_state), $(pc_boot1_state), staged $(pc_staged_state | sed 's/; the patch lacks.*//')"
    row="${fsck# } | $boot2 | $boot1 | $backup | $staged | $system | $rerun"
    vm_say "row $ROW_NAME | $ROW_KIND | $row"
    # The sizes of partial files depend on where the cut fell.
    [ "$ROW_EXPECTED" = "?" ] ||
        expect_eq "row $ROW_NAME" "$ROW_EXPECTED" "$(echo "$row" | sed 's/([0-9]*)//g')"
}

pc_row() {
    ROW_NAME=$(vm_cmdline vm.row)
    found=0
    set -f
    while IFS='|' read -r name setup trigger expected; do
        name=$(echo $name)
        [ "$name" = "$ROW_NAME" ] || continue
        found=1
        ROW_SETUP=$(echo $setup)
        ROW_TRIGGER=$(echo $trigger)
        ROW_EXPECTED=$(echo $expected)
    done <<EOF
$(pc_rows)
EOF
    set +f
    [ $found -eq 1 ] || { vm_say "no row '$ROW_NAME'"; return 1; }
    case ${ROW_TRIGGER%% *} in
        mid) ROW_KIND="mid, written back" ;;
        flushed) ROW_KIND="start, written back" ;;
        after) ROW_KIND="after" ;;
        end) ROW_KIND="end" ;;
        lowered) ROW_KIND="event" ;;
        *) ROW_KIND="start" ;;
    esac
}

if pc_row; then
    case $(vm_cmdline vm.phase) in
        cut) run_case "$ROW_NAME" pc_cut ;;
        check) run_case "$ROW_NAME" pc_check ;;
        *) vm_say "no phase: vm.phase=cut or vm.phase=check" ;;
    esac
fi
