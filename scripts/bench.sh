#!/bin/sh
# Installs what is missing, builds the benchmark's programs and prints the
# benchmark figures, each against its floor measured in the same run.
# RUNS (default 7) sets how many measured runs each figure takes.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
# The flasher's figures are taken on the tests' simulated board, which is
# configured with the tests; only the benchmark's programs are built.
scripts/configure.sh tests
cmake --build build --target bench-programs
runs=${RUNS:-7}
for area in window core flasher; do
  # 77: the area cannot be measured on this machine, and says so.
  "bench/$area/run" "$PWD/build" "$runs" || [ $? -eq 77 ]
done
