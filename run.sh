#!/usr/bin/env bash
# Installs what is missing, builds and starts Quorvane.
#
# A live bus comes with it: the simulated CAN gateway (tests/support/
# simgateway) runs in the background on a free loopback port with
# CANopen nodes 1 (heartbeat every second), 2 and 3 (drives) and 4 (only the
# mandatory objects), and, when no project is given on the command line
# (switches such as /uimode=4 alone still open it), the demo project
# build/demo/LiveBus.zorpro opens: a CAN interface on that gateway with a CAN
# monitor (CANopen decoder) and a CAN sender. The adapter stand-ins find the
# gateway through QUORVANE_SIM_GATEWAY. The gateway stops when the program
# ends.
set -euo pipefail
caller_dir=$(pwd)
source "$(dirname "$0")/scripts/setup.sh"
cd "$ZOR_ROOT"

zor_install_packages
zor_install_npm
# Only what the program needs; ./test.sh builds the tests and benchmarks.
ZOR_TARGET=zor_run zor_build build

demo_dir="$ZOR_ROOT/build/demo"
mkdir -p "$demo_dir"
gw_log="$demo_dir/simgateway.log"
gw_in="$demo_dir/simgateway.in"
gw_pid=""

stop_gateway() {
  [ -n "$gw_pid" ] || return 0
  # QUIT on its input; if it lingers, end it. A gateway that is gone already
  # must not take this script with it (SIGPIPE on its input).
  trap '' PIPE
  if kill -0 "$gw_pid" 2>/dev/null; then
    { echo QUIT >&3; } 2>/dev/null || true
  fi
  exec 3>&- 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$gw_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$gw_pid" 2>/dev/null || true
  wait "$gw_pid" 2>/dev/null || true
  rm -f "$gw_in"
  gw_pid=""
}
trap stop_gateway EXIT
trap 'exit 130' INT TERM

start_gateway() {
  rm -f "$gw_in"
  mkfifo "$gw_in"
  # Its input stays open (fd 3) for as long as this script runs; its event
  # lines go to a log file so that it never blocks on a full pipe. It runs in
  # a session of its own: Ctrl+C in the terminal reaches the program, which
  # then stops its moving drives through this gateway, and not the gateway
  # itself, which this script ends once the program is gone.
  setsid node "$ZOR_ROOT/tests/support/simgateway/simgateway.js" --quiet \
    --node "1 heartbeat=1000 wave=10000" --node "2 drive=1 vendor=0xc0ffee name=Sim\\sServo\\s402" \
    --node "3 drive=1 vendor=0xc0ffee name=Sim\\sServo\\s402" --node "4 minimal=1" \
    <"$gw_in" >"$gw_log" 2>&1 &
  gw_pid=$!
  exec 3>"$gw_in"
  local port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$gw_log" 2>/dev/null | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$gw_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    zor_log "the simulated CAN gateway did not start (see $gw_log)"
    stop_gateway
    return 1
  fi
  gateway="127.0.0.1:$port"
  zor_log "simulated CAN gateway on $gateway with CANopen node 1, drives 2 and 3 and node 4"
}

# Every simulated gateway this script started, one address a line (the last
# 100): the demo's interfaces that point at one of them follow the gateway
# (scripts/demoproject.py).
gw_started="$demo_dir/simgateways.txt"
record_gateway() {
  local kept
  kept=$(tail -n 99 "$gw_started" 2>/dev/null || true)
  { printf '%s\n' ${kept:+"$kept"} "$gateway" >"$gw_started.new" && mv -f "$gw_started.new" "$gw_started"; } 2>/dev/null ||
    zor_log "could not note the gateway's address in $gw_started: the demo's interfaces may not follow it later"
}

# The demo project keeps what the user saved in it: only its interfaces that
# point at a simulated gateway this script started follow the gateway's new
# port, every other address stays (scripts/demoproject.py, which says what it
# did). The files it uses beside it are copied once and renewed while they
# are as this script wrote them (scripts/demofiles.py, which names the files
# it kept because the user changed them).
demo_project="$demo_dir/LiveBus.zorpro"
write_demo_project() {
  local python
  python=$(command -v python3.11 || command -v python3)
  "$python" "$ZOR_ROOT/scripts/demoproject.py" "$ZOR_ROOT/resources/demo/LiveBus.zorpro" "$demo_project" \
    "$gateway" "$gw_started"
  # The device description of node 1 (the node's object editor opens it),
  # the operator screen, the automation script of "Auto1" and the sample
  # firmware that "Drive2 - Firmware" offers.
  "$python" "$ZOR_ROOT/scripts/demofiles.py" "$ZOR_ROOT/resources/demo" "$demo_dir" \
    SimNode1.xdd QML/ZorUiMain.qml Auto1.py SimServoFirmware.bin
}

# The program takes an argument ending in .zorpro, .zorzip or .zortpl for its
# project (the last one); every other argument is a switch such as
# /uimode=4 or ignored.
is_project_file() {
  local argument="${1,,}"
  argument="${argument#\"}"
  argument="${argument%\"}"
  case "$argument" in
    *.zorpro|*.zorzip|*.zortpl) return 0 ;;
  esac
  return 1
}

gateway=""
args=()
project=""
for argument in "$@"; do
  # This script runs in the clone's folder: a relative project path is the
  # caller's.
  if is_project_file "$argument" && [[ "$argument" != /* ]]; then
    argument="$caller_dir/$argument"
  fi
  is_project_file "$argument" && project="$argument"
  args+=("$argument")
done
if start_gateway; then
  export QUORVANE_SIM_GATEWAY="$gateway"
  record_gateway
  # Without a project (switches alone) the demo opens; given the demo
  # itself, it is prepared the same way.
  if [ -z "$project" ]; then
    write_demo_project
    args=("$demo_project" ${args[@]+"${args[@]}"})
  elif [ "$(realpath -m -- "$project")" = "$(realpath -m -- "$demo_project")" ]; then
    write_demo_project
  fi
fi

# Qt wants a private runtime folder and says so on standard error when the
# session names none (root under su, a container): give it one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="/tmp/runtime-$(id -u)"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR" 2>/dev/null || true
fi

status=0
./build/Quorvane "${args[@]}" || status=$?
exit "$status"
