#!/usr/bin/env bash
# Configures and builds into ./build (or $QUENVALE_BUILD_DIR); $QUENVALE_CMAKE_ARGS are added to
# the configuration (the test command's sanitizer and fuzz builds use them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${QUENVALE_BUILD_DIR:-$root/build}
# shellcheck disable=SC2086 # the extra arguments are words
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} ${QUENVALE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --parallel "$(nproc)"
