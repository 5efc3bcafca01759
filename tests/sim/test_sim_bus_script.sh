#!/usr/bin/env bash
# scripts/sim-bus.sh as people and the run command use it: start, status, stop, and run -- COMMAND.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/scripts/sim-bus.sh
export QUENVALE_SIM_STATE=$(mktemp -d)
trap '"$script" stop >/dev/null 2>&1 || true; rm -rf "$QUENVALE_SIM_STATE"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

line=$("$script" start)
[[ $line == DBUS_SYSTEM_BUS_ADDRESS=unix:* ]] || fail "start printed '$line'"
address=${line#DBUS_SYSTEM_BUS_ADDRESS=}
[ "$("$script" status)" = "$line" ] || fail "status disagrees with start"
[ "$("$script" start)" = "$line" ] || fail "a second start did not reuse the running bus"
out=$(DBUS_SYSTEM_BUS_ADDRESS=$address timeout 30 bluetoothctl list)
[[ $out == *"Controller 5C:F3:70:A1:00:01 quenvale-sim"* ]] || fail "bluetoothctl list printed: $out"
sim_pid=$(cat "$QUENVALE_SIM_STATE/sim.pid")
bus_pid=$(cat "$QUENVALE_SIM_STATE/bus.pid")
"$script" stop
! kill -0 "$sim_pid" 2>/dev/null || fail "relay-sim still runs after stop"
! kill -0 "$bus_pid" 2>/dev/null || fail "dbus-daemon still runs after stop"
! "$script" status >/dev/null || fail "status after stop"

# Foreground: the command sees the address, its exit code comes back, nothing is left running.
set +e
out=$("$script" run -- bash -c 'timeout 30 bluetoothctl list; echo "addr=$DBUS_SYSTEM_BUS_ADDRESS"; exit 7')
rc=$?
set -e
[ $rc -eq 7 ] || fail "run returned $rc, not the command's 7"
[[ $out == *"quenvale-sim"* && $out == *"addr=unix:"* ]] || fail "run output: $out"
run_address=$(sed -n 's/^addr=//p' <<<"$out")
! pgrep -f -- "--bus $run_address" >/dev/null || fail "run left relay-sim behind"
echo "sim-bus.sh: ok"
