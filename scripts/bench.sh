#!/usr/bin/env bash
# Builds (Release) and runs every benchmark under bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QUENVALE_BUILD_DIR=${QUENVALE_BUILD_DIR:-$root/build-release}
CMAKE_BUILD_TYPE=Release "$root/scripts/build.sh"
find "$QUENVALE_BUILD_DIR/bench" -type f -executable -name 'bench_*' | sort | while read -r b; do
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b" "$@"
done
