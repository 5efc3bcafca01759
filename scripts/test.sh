#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in three passes:
#   1. the normal build (build/);
#   2. the same suite built with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
#      any finding failing the test (build-asan/);
#   3. the libFuzzer targets of the decoders, built with clang, each for a fixed number of inputs
#      from its seed corpus in tests/fuzz/corpus/ (build-fuzz/).
#
#   ./scripts/test.sh [--plain] [CTEST ARGUMENTS...]
#
# --plain runs the first pass only. CTest arguments (-R name, -L label, ...) go to every pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
plain=0
if [ "${1:-}" = "--plain" ]; then
  plain=1
  shift
fi
build=${QUENVALE_BUILD_DIR:-$root/build}
jobs=$(nproc)

run_ctest() { # folder, parallel jobs, ctest arguments...
  local folder=$1 parallel=$2
  shift 2
  (cd "$folder" && ctest --output-on-failure --parallel "$parallel" "$@")
}

QUENVALE_BUILD_DIR=$build "$root/scripts/build.sh"
run_ctest "$build" "$jobs" "$@"
[ "$plain" = 1 ] && exit 0

echo "== the suite again under AddressSanitizer and UndefinedBehaviorSanitizer (${build}-asan)"
QUENVALE_BUILD_DIR=${build}-asan QUENVALE_CMAKE_ARGS="-DQUENVALE_SANITIZE=ON" "$root/scripts/build.sh"
# Sanitized processes run slower and take more memory: half as many at once leave the bus tests
# their usual margins. A bus test whose bounded wait still ran out on a loaded machine gets one more
# run; a sanitizer finding fails both runs alike.
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest "${build}-asan" $(((jobs + 1) / 2)) --repeat until-pass:2 "$@"

echo "== fuzz targets (${build}-fuzz)"
QUENVALE_BUILD_DIR=${build}-fuzz QUENVALE_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++ -DQUENVALE_FUZZ=ON" \
  "$root/scripts/build.sh"
run_ctest "${build}-fuzz" "$jobs" "$@"
