# Power cuts during a whole update. Each row of the matrix (its rows and
# columns: /vm/powercut.rows) is one cut point, run as two boots on the same
# disks (tests/vm/powercut):
#   vm.phase=cut    a fresh appliance, the cut armed, the updater run until
#                   the machine stops
#   vm.phase=check  what the cut left on every partition, then the same
#                   patch run again; the table's header ("columns | ...")
#                   and the row's line ("row | ..."), and a failed case for
#                   each cell that is not what the row expects
# "vm.row=NAME" names the row; "vm.cut=TEXT" (base64) gives the check the
# first boot's line "cut TEXT", for its cell.
#
# Only the program's own syncs and unmounts reach the disks
# (writeback_explicit): a cut loses everything written since the last one
# of the file system, the same way every time. The rows "flushed" and "mid"
# show the other end, a cut after the kernel had written back all it held.
. /vm/updates.sh

PC_ROWS=/vm/powercut.rows
# The row's data (pc_read_row) and the cells of its line.
PC_DIR=/run/pc

# ---- the row --------------------------------------------------------------------

# Reads the rows file, checks every line of it, and gives the row NAME:
# ROW_TRIGGER, ROW_SETUP, ROW_KIND, PC_COLUMNS (the columns' keys in their
# order), PC_DIR/header.KEY and PC_DIR/want.KEY. A line that does not fit
# the columns is an error: the call fails with every error in
# PC_DIR/errors, one a line.
# Usage: pc_read_row NAME
pc_read_row() {
    local name=$1 line what key rest
    rm -rf "$PC_DIR"
    mkdir -p "$PC_DIR"
    awk -F'|' -v want="$name" '
        function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
        function error(text) { print "error " text; bad = 1 }
        /^[ \t]*(#|$)/ { next }
        /^column / {
            if (rows) error("line " NR ": a column after the first row")
            if (NF != 3) { error("line " NR ": not \"column KEY | HEADER | DEFAULT\""); next }
            k = trim(substr($1, 8))
            if (k == "" || k in isColumn || k == "setup") error("line " NR ": column \"" k "\" again or unnamed")
            ncol++; key[ncol] = k; isColumn[k] = 1; head[k] = trim($2); dflt[k] = trim($3)
            next
        }
        {
            rows++
            row = trim($1); trigger = trim($2)
            if (row == "" || trigger == "") { error("line " NR ": not \"NAME | TRIGGER | KEY=VALUE ...\""); next }
            if (row in seen) error("row " row ": twice")
            seen[row] = 1
            split("", got)
            for (i = 3; i <= NF; i++) {
                f = trim($i); eq = index(f, "=")
                if (eq < 2) { error("row " row ": \"" f "\" is no KEY=VALUE"); continue }
                k = substr(f, 1, eq - 1); v = substr(f, eq + 1)
                if (k in got) error("row " row ": " k " twice")
                got[k] = v
                if (k == "setup") {
                    n = split(v, words, " ")
                    for (w = 1; w <= n; w++)
                        if (words[w] !~ /^(big|fail5|bigtar|vfat)$/) error("row " row ": no setup \"" words[w] "\"")
                } else if (!(k in isColumn)) {
                    error("row " row ": no column \"" k "\"")
                }
            }
            for (c = 1; c <= ncol; c++)
                if (!(key[c] in got) && dflt[key[c]] == "") error("row " row ": no " key[c] ", which has no default")
            if (row != want) next
            found = 1
            print "trigger " trigger
            print "setup " got["setup"]
            for (c = 1; c <= ncol; c++) print "want " key[c] " " (key[c] in got ? got[key[c]] : dflt[key[c]])
        }
        END {
            for (c = 1; c <= ncol; c++) print "column " key[c] " " head[key[c]]
            if (!found) error("no row \"" want "\"")
            if (!ncol) error("no columns")
            exit bad
        }' "$PC_ROWS" >"$PC_DIR/read" || {
        sed -n 's/^error //p' "$PC_DIR/read" >"$PC_DIR/errors"
        return 1
    }
    ROW_NAME=$name
    PC_COLUMNS=""
    while IFS= read -r line; do
        what=${line%% *}
        rest=${line#* }
        case $what in
            trigger) ROW_TRIGGER=$rest ;;
            setup) ROW_SETUP=${line#setup} ROW_SETUP=${ROW_SETUP# } ;;
            want | column)
                key=${rest%% *}
                rest=${rest#"$key"}
                rest=${rest# }
                if [ "$what" = want ]; then
                    printf '%s' "$rest" >"$PC_DIR/want.$key"
                else
                    PC_COLUMNS="$PC_COLUMNS $key"
                    printf '%s' "$rest" >"$PC_DIR/header.$key"
                fi ;;
        esac
    done <"$PC_DIR/read"
    case ${ROW_TRIGGER%% *} in
        mid) ROW_KIND="mid, written back" ;;
        flushed) ROW_KIND="start, written back" ;;
        after) ROW_KIND="after" ;;
        end) ROW_KIND="end" ;;
        lowered) ROW_KIND="event" ;;
        *) ROW_KIND="start" ;;
    esac
}

pc_has() {
    local word=$1
    case " $ROW_SETUP " in *" $word "*) return 0 ;; esac
    return 1
}

# The table's header: the row, its kind, the cut, then the columns
# ("{disks}": the disks of a whole update).
pc_header() {
    local line="| row | kind | the cut |" key header
    for key in $PC_COLUMNS; do
        header=$(sed "s/{disks}/$(echo $(vm_update_disks))/" "$PC_DIR/header.$key")
        line="$line $header |"
    done
    echo "$line"
}

# ---- the appliance and the two sets ------------------------------------------------

# The bed builders' old sets and patch of the row: "powercut", or with
# "big" the large ones.
pc_sets() {
    if pc_has big; then echo powercut-big; else echo powercut; fi
}

# The patch in PATCH_DIR, or DIR: the default one with a new boot loader
# (GRUB_VERSION 4), larger files with "big", a larger main archive with
# "bigtar".
# Usage: pc_patch [DIR]
pc_patch() {
    local dir=${1:-$PATCH_DIR}
    patch_build "$(pc_sets)" "$dir"
    pc_has bigtar && cp "$VM_FILES/archives/hda1-big.tgz" "$dir/hda1.tgz"
    sync
}

# A fresh appliance whose boot partitions hold the old sets and whose
# system partition holds an earlier update's copy of the system patch
# files, with the patch in place.
pc_appliance() {
    local old f fs=""
    old=$VM_FILES/sets/$(pc_sets)
    pc_has vfat && fs=vfat
    app_reset ${fs:+--boot1 $fs --boot2 $fs}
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
    pc_patch
    if pc_has fail5; then
        plan cksum "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" "exit 0 1 1 x\n" run
    fi
    sync
}

# ---- what is left --------------------------------------------------------------

# One file against its old and new forms: old, new, missing, empty,
# part-new or part-old (the first bytes of one), damaged.
# Usage: pc_file_state FILE OLD NEW
pc_file_state() {
    local file=$1 old=$2 new=$3 n
    if [ ! -e "$file" ]; then echo missing; return; fi
    if [ ! -s "$file" ]; then echo empty; return; fi
    if cmp -s "$file" "$new"; then echo new; return; fi
    if cmp -s "$file" "$old"; then echo old; return; fi
    n=$(file_size "$file")
    if head -c "$n" "$new" | cmp -s - "$file"; then echo "part-new($n)"; return; fi
    if head -c "$n" "$old" | cmp -s - "$file"; then echo "part-old($n)"; return; fi
    echo "damaged($n)"
}

# The files NAMES of DIR against OLD and NEW: "old" or "new" when all are
# the one set; "mixed" and the files that are new when all are whole
# files of either set; otherwise "damaged" and every file that is neither
# old nor new, with its state.
# Usage: pc_set_state DIR OLD NEW NAME...
pc_set_state() {
    local dir=$1 old=$2 new=$3 f s whole=1 nold=0 nnew=0 news="" others=""
    shift 3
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
# Usage: pc_fsck DEVICE
pc_fsck() {
    local dev=$1 v=""
    case $dev in
        qiraboot1 | qiraboot2)
            if pc_has vfat; then
                # "dirty": nothing but the mark of a mount that was never
                # unmounted, which every cut while mounted leaves (and the
                # notes that the guest has no iconv for the code page).
                /usr/sbin/fsck.fat -n "/dev/$dev" >"$CASE_DIR/fsck.$dev" 2>&1
                case $? in
                    0) echo clean ;;
                    *)
                        if grep -v -e '^fsck\.fat ' -e '^Cannot initialize conversion ' -e '^Using internal CP' \
                            -e '^Dirty bit is set' -e '^ Automatically removing dirty bit' \
                            -e '^Leaving filesystem unchanged' -e ' files, [0-9]*/[0-9]* clusters$' -e '^$' \
                            "$CASE_DIR/fsck.$dev" | grep -q .; then
                            echo errors
                        else
                            echo dirty
                        fi ;;
                esac
                return
            fi ;;
    esac
    if /usr/sbin/tune2fs -l "/dev/$dev" 2>/dev/null | grep -q '^Filesystem features:.*needs_recovery'; then
        mkdir -p /mnt/replay
        mount "/dev/$dev" /mnt/replay && umount /mnt/replay
        v="replayed, "
    fi
    /usr/sbin/e2fsck -fn "/dev/$dev" >"$CASE_DIR/fsck.$dev" 2>&1
    case $? in
        0) echo "${v}clean" ;;
        *) echo "${v}errors" ;;
    esac
}

# The two boot partitions against the old and new sets in /run/old and
# /run/new/new.
pc_boot2_state() {
    dev_mount qiraboot2
    echo "$(pc_set_state /mnt/qiraboot2 /run/old /run/new/new $SET_BOOT2_FILES)$(pc_leftovers /mnt/qiraboot2)"
    dev_umount qiraboot2
}
pc_boot1_state() {
    dev_mount qiraboot1
    echo "$(pc_set_state /mnt/qiraboot1 /run/old/boot1 /run/new/new/boot1 $SET_BOOT1_FILES)$(pc_leftovers /mnt/qiraboot1)"
    dev_umount qiraboot1
}
# The temporary names of a replace that a cut left in DIR (".NAME.new"),
# as "; left: NAME..." (nothing when there are none).
pc_leftovers() {
    local left
    left=$(cd "$1" && find . -name '.*.new*' | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    [ -z "$left" ] || echo "; left: $left"
}

# The backup directory: none, empty, or its files against the old set.
pc_backup_state() {
    local b=/volume1/qirab@ckup names s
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
    local out="" a f lacks=""
    [ -e /volume1/QiraUpgrade.tar ] &&
        out="$out tar:$(pc_file_state /volume1/QiraUpgrade.tar /run/none /run/new/new/QiraUpgrade.tar)"
    [ -e /volume1/QiraUpgrade.tar.part ] && out="$out tar.part"
    for a in tar.gz:QiraUpgrade.tar.gz packages:QiraUpgradePackages indexdb:QiraUpgradeIndexdb.tgz \
        hdpack:QiraUpgradeQirahdpackImg.tgz; do
        [ -e "/volume1/${a#*:}" ] && out="$out ${a%%:*}"
    done
    [ "$out" = " tar:new packages indexdb hdpack" ] && out=" whole"
    [ -n "$out" ] || out=" none"
    for f in hda1.tgz packages indexdb.tgz qirahdpack_img.tgz; do
        [ -e "$PATCH_DIR/$f" ] || lacks="$lacks $f"
    done
    [ -z "$lacks" ] || out="$out; the patch lacks$lacks"
    echo "${out# }"
}

# The system partition's copy of the system patch files: old (the earlier
# update's), new (all of this patch's), none, or what it holds.
pc_system_copy_state() {
    local c=/mnt/sda1/.qira/patch s n=0 f total held
    dev_mount sda1
    if [ ! -d "$c" ]; then
        s=none
    elif [ "$(files_in "$c" | tr '\n' ' ')" = "$(echo $SET_BOOT2_FILES | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')" ] &&
        [ "$(pc_set_state "$c" /run/old /run/none $SET_BOOT2_FILES)" = old ]; then
        s=old
    else
        for f in $(cat "$VM_FILES/system-patch-files"); do cmp -s "$c/$f" "/run/new/$f" && n=$((n + 1)); done
        total=$(grep -c . "$VM_FILES/system-patch-files")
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
    local how n file bytes
    pc_appliance
    writeback_explicit
    set -f
    set -- $ROW_TRIGGER
    set +f
    how=$1
    case $how in
        start | after | flushed | lowered)
            n=$2
            shift 2
            cut_on_command "$n" "$*" "$how" ;;
        mid)
            n=$2 file=$3 bytes=$4
            shift 4
            cut_on_command "$n" "$*" mid "$file" "$bytes" ;;
        program) cut_on_start "$3" "$2" ;;
        end) ;;
        *) fail "unknown trigger: $ROW_TRIGGER"; return ;;
    esac
    app_run
    [ "$how" = end ] && vm_cut "after the run's end (exit status $RUN_STATUS)"
    fail "the run ended (exit status $RUN_STATUS) before the cut"
}

# Each cell of the row into PC_DIR/cell.KEY, in the order they must be
# taken: fsck before anything mounts a disk, the same patch again last.
pc_check() {
    local d fsck="" cut key line want got
    for d in $(vm_update_disks); do fsck="$fsck $(pc_fsck "$d")"; done
    echo "${fsck# }" >"$PC_DIR/cell.fsck"
    app_root
    rm -rf /run/old
    cp -a "$VM_FILES/sets/$(pc_sets)" /run/old
    mkdir -p /volume1
    mount /dev/volume1 /volume1 || fail "mount /volume1"
    rm -rf /run/new
    pc_patch /run/new
    patch_new_sets /run/new
    pc_boot2_state >"$PC_DIR/cell.qiraboot2"
    pc_boot1_state >"$PC_DIR/cell.qiraboot1"
    pc_backup_state >"$PC_DIR/cell.backup"
    pc_staged_state >"$PC_DIR/cell.staged"
    pc_system_copy_state >"$PC_DIR/cell.system"
    syslog_restart
    app_run
    echo "exit $RUN_STATUS, $(pc_boot2_state), $(pc_boot1_state), staged $(pc_staged_state | sed 's/; the patch lacks.*//')" \
        >"$PC_DIR/cell.rerun"

    cut=$(vm_cmdline vm.cut | base64 -d 2>/dev/null)
    line="| $ROW_NAME | $ROW_KIND | ${cut:-?} |"
    for key in $PC_COLUMNS; do
        if [ ! -f "$PC_DIR/cell.$key" ]; then
            fail "the check has no cell for the column $key"
            continue
        fi
        got=$(cat "$PC_DIR/cell.$key")
        line="$line $got |"
        want=$(cat "$PC_DIR/want.$key")
        # The sizes of partial files depend on where the cut fell.
        [ "$want" = "?" ] || expect_eq "row $ROW_NAME: $key" "$want" "$(echo "$got" | sed 's/([0-9]*)//g')"
    done
    vm_say "$VM_COLUMNS $(pc_header)"
    vm_say "$VM_ROW $line"
}

# A row that does not fit the columns fails at once.
pc_bad_row() {
    local errors=$1
    fail "$errors"
}

pc_main() {
    local name
    name=$(vm_cmdline vm.row)
    if ! pc_read_row "$name"; then
        run_case "${name:-no-row}" pc_bad_row "$(cat "$PC_DIR/errors")"
        return
    fi
    case $(vm_cmdline vm.phase) in
        cut) run_case "$ROW_NAME" pc_cut ;;
        check) run_case "$ROW_NAME" pc_check ;;
        *) vm_say "no phase: vm.phase=cut or vm.phase=check" ;;
    esac
}

pc_main
