#!/usr/bin/env bash
# Builds and starts the application.
#
#   ./scripts/run.sh               against the simulated relay on a private bus (nothing to set up;
#                                  the bus and the simulator stop when the window closes)
#   ./scripts/run.sh --real-bluez  against the machine's BlueZ on the system bus (real adapters)
#
# It needs a display. Without one, run it as:  xvfb-run -a ./scripts/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
real=0
if [ "${1:-}" = "--real-bluez" ]; then
  real=1
  shift
elif [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set). Start it under a virtual one:" >&2
  echo "    xvfb-run -a ./scripts/run.sh $*" >&2
  exit 1
fi
"$root/scripts/build.sh"
build=${QUENVALE_BUILD_DIR:-$root/build}
app="$build/src/ui/quenvale"
if [ ! -x "$app" ]; then
  echo "run.sh: the application was not built ($app is missing)" >&2
  exit 1
fi
if [ "$real" = 1 ]; then
  exec "$app" "$@"
fi
export QUENVALE_BUILD_DIR=$build
exec "$root/scripts/sim-bus.sh" run -- "$app" "$@"
