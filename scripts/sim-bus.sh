#!/usr/bin/env bash
# A private D-Bus bus with relay-sim owning org.bluez on it, for tests, the run command and people.
#
#   scripts/sim-bus.sh start [--config FILE]   start both in the background; prints
#                                              DBUS_SYSTEM_BUS_ADDRESS=... (eval-able)
#   scripts/sim-bus.sh stop                    stop both
#   scripts/sim-bus.sh status                  print the address when running, else exit 1
#   scripts/sim-bus.sh run [--config FILE] [-- COMMAND ARGS...]
#                                              foreground: run COMMAND with DBUS_SYSTEM_BUS_ADDRESS
#                                              set (without one, wait for Ctrl-C); stop both after
#
# QUENVALE_SIM_STATE  folder for pids and logs (default: $XDG_RUNTIME_DIR or /tmp, per user)
# QUENVALE_RELAY_SIM  the relay-sim binary (default: build/sim/relay-sim, built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=${QUENVALE_SIM_STATE:-${XDG_RUNTIME_DIR:-/tmp}/quenvale-sim-$(id -u)}
sim_bin=${QUENVALE_RELAY_SIM:-${QUENVALE_BUILD_DIR:-$root/build}/sim/relay-sim}

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

running() {
  [ -f "$state/bus.pid" ] && kill -0 "$(cat "$state/bus.pid")" 2>/dev/null \
    && [ -f "$state/sim.pid" ] && kill -0 "$(cat "$state/sim.pid")" 2>/dev/null
}

stop_pid() { # pid-file: TERM, wait up to 5 s, then KILL
  local f=$1 pid
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$f"
}

do_stop() {
  stop_pid "$state/sim.pid"
  stop_pid "$state/bus.pid"
  rm -f "$state/address"
}

do_start() {
  local config=()
  while [ $# -gt 0 ]; do
    case $1 in
      --config) config=(--config "$2"); shift 2 ;;
      *) usage ;;
    esac
  done
  if running; then
    echo "DBUS_SYSTEM_BUS_ADDRESS=$(cat "$state/address")"
    return 0
  fi
  do_stop
  if [ ! -x "$sim_bin" ]; then
    cmake -S "$root" -B "$(dirname "$(dirname "$sim_bin")")" -G Ninja >/dev/null
    cmake --build "$(dirname "$(dirname "$sim_bin")")" --target relay-sim >/dev/null
  fi
  mkdir -p "$state"
  chmod 700 "$state"
  : >"$state/bus.address"
  dbus-daemon --config-file="$root/sim/bus.conf" --nofork --print-address=3 3>"$state/bus.address" \
    </dev/null >"$state/bus.log" 2>&1 &
  echo $! >"$state/bus.pid"
  local address=""
  for _ in $(seq 100); do
    address=$(head -n1 "$state/bus.address" 2>/dev/null || true)
    [ -n "$address" ] && break
    sleep 0.05
  done
  if [ -z "$address" ]; then
    echo "sim-bus: dbus-daemon did not start (see $state/bus.log)" >&2
    do_stop
    return 1
  fi
  "$sim_bin" --bus "$address" "${config[@]}" </dev/null >"$state/sim.log" 2>&1 &
  echo $! >"$state/sim.pid"
  for _ in $(seq 200); do
    grep -q "relay-sim ready" "$state/sim.log" 2>/dev/null && break
    if ! kill -0 "$(cat "$state/sim.pid")" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if ! grep -q "relay-sim ready" "$state/sim.log" 2>/dev/null; then
    echo "sim-bus: relay-sim did not start:" >&2
    cat "$state/sim.log" >&2
    do_stop
    return 1
  fi
  echo "$address" >"$state/address"
  echo "DBUS_SYSTEM_BUS_ADDRESS=$address"
}

cmd=${1:-}
[ -n "$cmd" ] || usage
shift
case $cmd in
  start) do_start "$@" ;;
  stop) do_stop ;;
  status)
    if running; then echo "DBUS_SYSTEM_BUS_ADDRESS=$(cat "$state/address")"; else exit 1; fi ;;
  run)
    args=()
    while [ $# -gt 0 ]; do
      case $1 in
        --config) args+=(--config "$2"); shift 2 ;;
        --) shift; break ;;
        *) break ;;
      esac
    done
    # A foreground run gets a state folder of its own, so it never stops someone else's.
    state=$(mktemp -d "${TMPDIR:-/tmp}/quenvale-sim-run.XXXXXX")
    trap 'do_stop; rm -rf "$state"' EXIT
    trap 'exit 130' INT TERM
    line=$(do_start "${args[@]}")
    echo "$line"
    export DBUS_SYSTEM_BUS_ADDRESS=${line#DBUS_SYSTEM_BUS_ADDRESS=}
    if [ $# -gt 0 ]; then
      set +e
      "$@"
      rc=$?
      set -e
      exit $rc
    fi
    echo "sim-bus: running; Ctrl-C stops" >&2
    while running; do sleep 1; done
    ;;
  *) usage ;;
esac
