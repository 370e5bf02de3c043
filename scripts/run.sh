#!/bin/sh
# Installs what is missing, builds the installer and opens its window.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
echo "The installer window is not built yet." >&2
exit 1
