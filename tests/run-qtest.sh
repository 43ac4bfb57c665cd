#!/usr/bin/env bash
# Runs one QtTest executable for CTest and reads what it really checked, so that a skip never
# shows as a pass. QtTest ends with 0 when initTestCase skipped (the whole executable) or when
# every test function skipped; this runner then ends with 77, the tests' SKIP_RETURN_CODE, and
# CTest reports "Skipped". Under CI=true (the README's test command and .ci/run) every piece of
# the suite must run: any skip fails the executable, each skip named with its reason.
#   run-qtest.sh EXECUTABLE [ARGUMENTS...]
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
((status == 0)) || exit "$status"

name=$(basename "$1")
# "SKIP   : TstFoo::bar(row) reason"; the functions QtTest runs around the test functions are
# not test functions.
skips=$(grep -E '^SKIP +: ' "$log")
ran=$(grep -E '^(PASS|XFAIL|XPASS|BPASS|BFAIL|BXPASS|BXFAIL) +: ' "$log" |
  grep -cvE '::(initTestCase|cleanupTestCase|init|cleanup)\(')
whole=""
if grep -qE '^SKIP +: [^ ]*::initTestCase\(' "$log"; then
  whole="initTestCase skipped"
elif ((ran == 0)); then
  whole="no test function ran"
fi

if [ "${CI:-}" = "true" ] && [ -n "$skips$whole" ]; then
  echo "$name: FAILED under CI=true: ${whole:-some tests skipped}; what was not checked:"
  [ -n "$skips" ] && echo "$skips" | sed 's/^SKIP *: /  /'
  exit 1
fi
if [ -n "$whole" ]; then
  echo "$name: SKIPPED: $whole"
  [ -n "$skips" ] && echo "$skips" | sed 's/^SKIP *: /  /'
  exit 77
fi
exit 0
