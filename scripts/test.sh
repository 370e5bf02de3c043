#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A configured build directory configures itself again when a CMake file
# changes, so only the first build pays for configuring.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
# Most tests wait on a paced serial line or a time limit, so more run at once
# than there are cores; those that keep two cores busy say so (PROCESSORS).
ctest --test-dir build --output-on-failure --timeout 900 -j "${TOLVANE_TEST_JOBS:-6}"
