#!/bin/sh
# Runs the core figures once and checks that every figure is printed with its
# floor, and the staging step's heap note. Values are not judged: they are
# figures, not limits.
# usage: smoke_test.sh RUN_SCRIPT BUILD_DIR
set -u
output=$("$1" "$2" 1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
  echo "smoke: the driver failed (exit $status)"
  exit 1
fi
missing=0
for name in "staging" "job overhead start" "job overhead answer" "size"; do
  if ! printf '%s\n' "$output" | grep -x -A2 -- "$name" | grep -q '^    floor '; then
    echo "smoke: no figure '$name' with a floor line"
    missing=1
  fi
done
if ! printf '%s\n' "$output" | grep -q '^    extra copies of payload bytes: '; then
  echo "smoke: no note on extra copies of payload bytes"
  missing=1
fi
exit "$missing"
