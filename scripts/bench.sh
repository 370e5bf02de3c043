#!/bin/sh
# Installs what is missing, builds everything and prints the benchmark
# figures, each against its floor measured in the same run.
# RUNS (default 7) sets how many measured runs each figure takes.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
runs=${RUNS:-7}
for area in window core flasher; do
  # 77: the area cannot be measured on this machine, and says so.
  "bench/$area/run" "$PWD/build" "$runs" || [ $? -eq 77 ]
done
