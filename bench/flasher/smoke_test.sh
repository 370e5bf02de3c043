#!/bin/sh
# bench.flasher.smoke: one measured round through the driver, on the
# driver's tiny smoke workload (make bench runs the full one). Checks that
# every figure comes out with its floor, and with its target where it has
# one; never their values. Exits 77 (skipped) where the simulated board
# cannot run.
# usage: smoke_test.sh RUN BUILD_DIR
set -u
output=$("$1" "$2" 1 --smoke)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 77 ] && exit 77
if [ "$status" -ne 0 ]; then
  echo "smoke: the driver failed (exit $status)"
  exit 1
fi
missing=0
has() {  # has FIGURE LINE-START: within the figure's lines
  printf '%s\n' "$output" | grep -x -A4 -- "$1" | grep -q "^    $2 "
}
# The erase run's own figure has no target: its floor leaves out the reset.
targeted="flashing, three runs|flashing, three runs, against the ROM path"
untargeted="flashing, erase run (115200 Bd)|flashing, three runs on the ROM path"
for run in "erase run (115200 Bd)" "application images run" "file-system image run"; do
  targeted="$targeted|start-up to the first port action, $run"
  untargeted="$untargeted|start-up to the first byte, $run"
done
targeted="$targeted|flashing, application images run|flashing, file-system image run"
IFS='|'
for name in $targeted $untargeted; do
  has "$name" floor || { echo "smoke: no figure '$name' with a floor line"; missing=1; }
done
for name in $targeted; do
  has "$name" target || { echo "smoke: figure '$name' shows no target"; missing=1; }
done
exit "$missing"
