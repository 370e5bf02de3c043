#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/configure.sh tests
# Everything, and the sanitized copies, which only their own target builds.
cmake --build build --target all tests-sanitize
# Most tests wait on a paced serial line or a time limit, so more run at once
# than there are cores; those that keep two cores busy say so (PROCESSORS).
ctest --test-dir build --output-on-failure --timeout 900 -j "${TOLVANE_TEST_JOBS:-6}"
