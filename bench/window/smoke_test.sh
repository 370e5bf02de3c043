#!/bin/sh
# bench.window.smoke: one measured pair through the driver, without its
# warm-up pair (--smoke; make bench warms up). Checks that all three
# figures come out with their floors (not their values) and that the run
# leaves nothing in its temporary directory.
# usage: smoke_test.sh RUN BUILD_DIR
set -eu
run=$1
build=$2
work=$(mktemp -d "$build/bench-window-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

TMPDIR="$work/tmp" "$run" "$build" 1 --smoke > "$work/out.txt"
cat "$work/out.txt"

fail() { echo "FAILED: $1" >&2; exit 1; }
for name in "start-up to first paint" "resident memory on the welcome page" \
            "proportional memory (PSS) on the welcome page"; do
  grep -qx "$name" "$work/out.txt" || fail "no figure named '$name'"
  grep -A3 -x "$name" "$work/out.txt" | grep -q "^    floor .*(bare WebKitGTK window, same pages)$" ||
    fail "figure '$name' has no floor"
  grep -A4 -x "$name" "$work/out.txt" | grep -q "^    target .*at most" ||
    fail "figure '$name' shows no target"
done
leftovers=$(ls -A "$work/tmp")
[ -z "$leftovers" ] || fail "left behind in TMPDIR: $leftovers"
echo "smoke run passed"
