#!/usr/bin/env bash
# Builds and starts the application. Until the user interface exists this says so and stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
build=${QUENVALE_BUILD_DIR:-$root/build}
if [ ! -x "$build/src/ui/quenvale" ]; then
  echo "The application window is not built yet; only the libraries and tests exist." >&2
  exit 1
fi
exec "$build/src/ui/quenvale" "$@"
