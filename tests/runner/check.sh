#!/bin/sh
# Checks the tests' main() on probe.cpp: each case in a process of its own,
# and every way a case can end counted as it ended.
# Usage: check.sh [emulator...] probe
tally=$(mktemp -d) || exit 1
trap 'rm -rf "$tally"' EXIT
fail=0

# expect FILTER STATUS "passed failed skipped"
expect() {
  rm -f "$tally"/tally.*
  UPDT_TEST_TALLY=$tally "$@" >"$tally/out" 2>&1
  got=$?
  counts=$(cat "$tally"/tally.* 2>/dev/null)
  if [ "$got" -ne "$want_status" ] || [ "$counts" != "$want_counts" ]; then
    echo "FAIL: $* gave status $got and \"$counts\", expected $want_status and \"$want_counts\""
    cat "$tally/out"
    fail=1
  else
    echo "ok: $* gave status $got and \"$counts\""
  fi
}

want_status=1 want_counts="5 4 1" expect "$@"
want_status=0 want_counts="1 0 0" expect "$@" --gtest_filter='Other.*'
want_status=1 want_counts="0 0 0" expect "$@" --gtest_filter='Nothing.*'
exit $fail
