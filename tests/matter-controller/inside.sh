#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK steps|advertising|bench
#
# steps: the controller commissions the server, reads, subscribes, then
# reconnects over CASE after a restart, reads again and removes its fabric.
# advertising: a DNS-SD browser (python3-zeroconf) finds the commissionable
# instance before commissioning, the operational one after it, and the
# commissionable one again once the fabric is gone.
# bench: the steps against the server, against a reference matter.js light
# and against a matter.js device of the server's shape, with the datagrams
# each device sent and each device's CPU time and peak memory, side by side.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
mode=$3
peer="$here/../../tandrel/mdns/testdata/zeroconf_peer.py"
# Two ends of a veth pair in this one namespace: the server advertises on
# va, and what it multicasts there reaches the controller through vb.
netns_run "$work/$mode"

# await_ready PATTERN WHAT: waits up to 30 s for the device's ready line.
await_ready() {
  for _ in $(seq 1 300); do
    grep -q "$1" "$log" && return 0
    sleep 0.1
  done
  echo "$2 did not become ready" >&2
  return 1
}
start_server() {
  "$server" -dir "$state" -iface va -ui off -v "$@" >>"$log" 2>&1 &
  pid=$!
  await_ready "ready to pair\|paired; serving" "the server"
}
stop_server() {
  kill -TERM "$pid"
  wait "$pid"
  pid=
}
controller() {
  (cd "$work" && node controller.mjs "$@")
}
# browse TYPE...: the instances of those types seen from the controller's
# side, one JSON line each.
browse() {
  /usr/bin/python3 "$peer" browse 3 192.0.2.2 "$@"
}
# expect WHAT TEXT PATTERN: TEXT matches the extended regular expression;
# expect_none the same for TEXT not matching it.
expect() {
  if ! grep -Eq "$3" <<<"$2"; then
    echo "FAILED: $1: no match for $3 in:" >&2
    echo "$2" >&2
    return 1
  fi
  echo "ok: $1"
}
expect_none() {
  if grep -Eq "$3" <<<"$2"; then
    echo "FAILED: $1: $3 matches in:" >&2
    echo "$2" >&2
    return 1
  fi
  echo "ok: $1"
}

# Starts the server again with timer 1 set to run for 2 seconds, through the
# settings API.
restart_with_timer() {
  (umask 077 && head -c 24 /dev/urandom | base64 >"$run/token")
  start_server -api 127.0.0.1:8740 -api-token-file "$run/token"
  curl -sS --fail-with-body -X PUT -H "Authorization: Bearer $(cat "$run/token")" \
    -d '{"seconds": 2}' http://127.0.0.1:8740/v1/timers/1
}

steps() {
  controller commission "$run/controller" 192.0.2.1 5540 "$passcode" "$discriminator"
  stop_server
  mv "$log" "$log.1"
  : >"$log"
  restart_with_timer
  controller resume "$run/controller"
  # The controller came back with the record kept from the first run.
  expect "reconnect resumed the CASE session" "$(cat "$log")" "CASE session [0-9]+ established \(resumed\)"
  expect "the timer ended on the server" "$(cat "$log")" "timer 1: done"
  stop_server
}

advertising() {
  local found
  found=$(browse _matterc._udp.local.)
  expect "commissionable before commissioning" "$found" \
    "\._matterc\._udp\.local\.\", \"resolved\": true.*\"port\": 5540.*\"D\": \"$discriminator\".*\"CM\": \"1\""
  controller pair "$run/controller" 192.0.2.1 5540 "$passcode" "$discriminator"
  found=$(browse _matter._tcp.local. _matterc._udp.local.)
  expect "operational after commissioning" "$found" \
    "\"name\": \"[0-9A-F]{16}-0000000000000001\._matter\._tcp\.local\.\", \"resolved\": true.*\"port\": 5540"
  expect_none "not commissionable after commissioning" "$found" "_matterc\._udp"
  controller unpair "$run/controller"
  found=$(browse _matter._tcp.local. _matterc._udp.local.)
  expect "commissionable again without fabrics" "$found" "\._matterc\._udp\.local\.\", \"resolved\": true"
  expect_none "not operational without fabrics" "$found" "_matter\._tcp"
  stop_server
}

# usage PID: the process's CPU seconds and peak resident kilobytes so far.
usage() {
  local ticks
  ticks=$(awk '{print $14 + $15}' "/proc/$1/stat")
  echo "$ticks $(getconf CLK_TCK) $(awk '/^VmHWM:/ {print $2}' "/proc/$1/status")"
}
# start_reference [SHAPE]: the matter.js device, a light or, given the
# server's shape as the controller saw it, a bridge of the same endpoints.
# Moves the log's lines to the end of log.1, so the ready line the next start
# waits for is its own.
fresh_log() {
  cat "$log" >>"$log.1"
  : >"$log"
}
start_reference() {
  local storage=$run/reference${1:+-shaped}
  fresh_log
  (cd "$work" && exec node device.mjs "$storage" 5540 20202021 3840 "$@") >>"$log" 2>&1 &
  pid=$!
  await_ready "device ready" "the reference device"
}
# stop_reference: stops the matter.js device. How it ends is not measured:
# depending on whether its own signal handler or the default one wins, it
# exits 0 or by the signal (143), and now and then it closes its node but
# never exits; so it gets 10 s before it is killed, and its status only goes
# in the log.
stop_reference() {
  local status=0
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench: the reference device had not exited 10 s after the stop; killed" >>"$log"
    kill -KILL "$pid"
  fi
  wait "$pid" || status=$?
  [ $status -eq 0 ] || echo "bench: the reference device exited with status $status when stopped" >>"$log"
  pid=
}
# The datagrams to and from the device's port, on every interface of the
# namespace.
start_sniffer() {
  rm -f "$1"
  /usr/bin/python3 "$here/sniff.py" any 5540 "$1" &
  sniffer=$!
  for _ in $(seq 1 100); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  echo "the datagram recorder did not start" >&2
  return 1
}
stop_sniffer() {
  kill -TERM "$sniffer"
  wait "$sniffer" || true
  sniffer=
}

# Each device in turn: commissioned, restarted, reconnected. "server" is
# brivanta-server; "light" the matter.js light; "shaped" the matter.js device
# given the endpoints the server showed after its restart. Each step's line
# carries its start and end, which bench_table.py matches with the datagrams.
bench() {
  local out="$run/bench.txt" shape="$run/shape.json"
  : >"$out"
  step="the server's first start"
  for device in server light shaped; do
    local resume_env=(BENCH_NO_TIMER=1)
    case $device in
      server) resume_env=(BENCH_SHAPE_OUT="$shape") ;;
      light) stop_server; step="$device: start"; start_reference ;;
      shaped) stop_reference; step="$device: start"; start_reference "$shape" ;;
    esac
    if [ $device != server ]; then
      passcode=20202021
      discriminator=3840
    fi
    step="$device: the datagram recorder"
    start_sniffer "$run/$device.datagrams"
    step="$device: commissioning"
    { controller commission "$run/$device-controller" 192.0.2.1 5540 "$passcode" "$discriminator" |
        sed "s/^/$device 1 /"; } >>"$out"
    echo "$device usage $(usage "$pid")" >>"$out"
    step="$device: stop and restart"
    case $device in
      server) stop_server; fresh_log; restart_with_timer ;;
      light) stop_reference; start_reference ;;
      shaped) stop_reference; start_reference "$shape" ;;
    esac
    step="$device: reconnecting"
    { env "${resume_env[@]}" bash -c "cd '$work' && node controller.mjs resume '$run/$device-controller'" |
        sed "s/^/$device 2 /"; } >>"$out"
    echo "$device usage $(usage "$pid")" >>"$out"
    stop_sniffer
  done
  step="shaped: stop"
  stop_reference
  step="the table"
  /usr/bin/python3 "$here/bench_table.py" "$run"
  step=
}

pid=
sniffer=
# The bench's step in progress, named when the run fails.
step=
on_exit() {
  local status=$?
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
  [ -n "$sniffer" ] && kill -TERM "$sniffer" 2>/dev/null
  if [ $status -ne 0 ]; then
    echo "--- server log" >&2
    cat "$log.1" "$log" 2>/dev/null >&2
    [ -n "$step" ] && echo "FAILED: $mode: $step (exit status $status)" >&2
  fi
  exit $status
}
trap on_exit EXIT
start_server
passcode=$(sed -n 's/.*"passcode": *\([0-9]*\).*/\1/p' "$state/setup.json")
discriminator=$(sed -n 's/.*"discriminator": *\([0-9]*\).*/\1/p' "$state/setup.json")
"$mode"
