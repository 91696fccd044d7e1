# The console lines between the virtual appliance's guest and the host, named
# once for the shell: the guest's library (lib.sh, busybox sh) and the host's
# scripts (tests/vm/run, powercut, replay, random, bench/vm; bash) source this
# file. The drivers that write such lines take them from
# tests/driver/vm_console.h.
#
# Every line for the host is VM_SAY and one of these texts:
#   booted in S s
#   group G: start
#   case NAME: start
#   case NAME: PASS (S s)             or  case NAME: FAIL (S s), followed by
#                                         what failed and what the case saw,
#                                         each line "  | ..."
#   cut TEXT                          the machine stops at once
#   columns | HEADER | ... |          the power-cut matrix's header
#   row | CELL | ... |                one row of it (groups/powercut.sh)
#   record SCENARIO | ...             a replay's recording (groups/replay.sh)
#   rerun SCENARIO | ...              the same patch again on a replayed state
#   updater start                     before a whole update, for a cut at a
#   progress VALUE                    random moment: the run reported VALUE
#   updater end EXIT                  (mark_driver), and the run ended
#   figure NAME UPDATER BY_HAND       a figure of the benchmark (groups/bench.sh)
#   group G: end: P passed, F failed  the group's last line
#   the host killed the guest after S s   (tests/vm/run, into the console log)

VM_SAY='=== vm: '
VM_CUT='cut'
VM_COLUMNS='columns'
VM_ROW='row'
VM_RECORD='record'
VM_RERUN='rerun'
VM_UPDATER_START='updater start'
VM_UPDATER_END='updater end'
VM_PROGRESS='progress'
VM_FIGURE='figure'

# The group's first and last lines: GROUP, and for the end PASSED and FAILED.
# The host takes a group as passed when its last line matches the text with
# PASSED "*" and FAILED 0.
vm_group_start_text() { echo "group $1: start"; }
vm_group_end_text() { echo "group $1: end: $2 passed, $3 failed"; }

# The texts of the lines "WHAT TEXT" in FILE (default: the standard input),
# one a line: vm_said "$VM_CUT" console.log
vm_said() { awk -v p="$VM_SAY$1 " 'index($0, p) == 1 { print substr($0, length(p) + 1) }' "${2:--}"; }
