#!/bin/sh
# Configures build/ for the Makefile's commands, the first time only: after
# that ninja configures it again by itself whenever a CMake file changes.
#   scripts/configure.sh           the installer and the benchmark's programs
#   scripts/configure.sh tests     the same with the tests, which need
#                                  GoogleTest to configure
# `make run` on a fresh clone configures build/ without the tests; a later
# `make test` or `make bench` turns them on in the same build/, and the
# objects already built stay as they are (the tests change no flags of the
# program's own targets). A build/ with the tests on keeps them: `make run`
# then still builds only the installer.
set -eu
cd "$(dirname "$0")/.."
want_tests=OFF
[ "${1:-}" = tests ] && want_tests=ON
if [ ! -f build/build.ninja ]; then
  exec cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TESTS=$want_tests
fi
if [ "$want_tests" = ON ] && ! grep -qx 'TOLVANE_TESTS:BOOL=ON' build/CMakeCache.txt; then
  exec cmake -DTOLVANE_TESTS=ON build
fi
