#!/bin/sh
# bench.flasher.smoke: one measured round through the driver. Checks that
# every figure comes out with its floor and its target, not their values.
# usage: smoke_test.sh RUN BUILD_DIR
set -u
output=$("$1" "$2" 1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 77 ] && exit 77
if [ "$status" -ne 0 ]; then
  echo "smoke: the driver failed (exit $status)"
  exit 1
fi
missing=0
for run in "erase run (115200 Bd)" "application images run" "file-system image run"; do
  for name in "flashing, three runs" "flashing, $run" "start-up to the first port action, $run" \
              "start-up to the first byte, $run"; do
    if ! printf '%s\n' "$output" | grep -x -A2 -- "$name" | grep -q '^    floor '; then
      echo "smoke: no figure '$name' with a floor line"
      missing=1
    fi
  done
  for name in "flashing, $run" "start-up to the first port action, $run"; do
    if ! printf '%s\n' "$output" | grep -x -A4 -- "$name" | grep -q '^    target '; then
      echo "smoke: figure '$name' shows no target"
      missing=1
    fi
  done
done
exit "$missing"
