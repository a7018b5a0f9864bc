#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK steps|advertising|crash
#
# steps: the main bridge with a virtual switch and door reminders pairs with
# the code that "bridge pin" prints, keeps every accessory and instance ID
# across restarts, sends the switch's auto-off event and refuses Left Open
# before the delay; then bridges.json adds a served child bridge that pairs
# on its own with the same code, a child on the main port and a child without
# devices, which are logged and not served.
# advertising: a DNS-SD browser (python3-zeroconf) sees each bridge's
# _hap._tcp instance with its TXT record, and the main bridge's sf flag goes
# 1 → 0 when it pairs and back to 1 when its last pairing is removed.
# crash: eight virtual switches written at once as fast as they are
# answered, the bridge killed (SIGKILL) at a point each round's seed picks;
# after each start, every answered write is what the bridge restored.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
mode=$3
peer="$here/../../tandrel/mdns/testdata/zeroconf_peer.py"
netns_run "$work/$mode"
mkdir -p "$state/bridge"
port=51826
pid=

trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; wait' EXIT
hap() {
  (cd "$work" && node bridge.js "$@") || fail "bridge.js $*"
}
# browse: the _hap._tcp instances seen from the other end of the veth pair.
browse() {
  /usr/bin/python3 "$peer" browse 3 192.0.2.2 _hap._tcp.local.
}
# expect_txt JSON-LINES NAME-PREFIX KEY=VALUE...: the instance whose name
# begins so is resolved and has those TXT values.
expect_txt() {
  /usr/bin/python3 - "$@" <<'PY' || fail "TXT of $2"
import json, sys
lines, prefix, want = sys.argv[1], sys.argv[2], sys.argv[3:]
found = [json.loads(l) for l in lines.splitlines() if l.strip()]
for f in found:
    if f["name"].startswith(prefix) and f.get("resolved"):
        for kv in want:
            k, v = kv.split("=", 1)
            got = f["txt"].get(k)
            if v == "*" and got is None or v != "*" and got != v:
                sys.exit(f"{f['name']}: {k}={got}, want {v}; {f['txt']}")
        print(f["name"], f["port"], flush=True)
        sys.exit(0)
sys.exit(f"no resolved instance {prefix!r} in {[f['name'] for f in found]}")
PY
}

if [ "$mode" = crash ]; then
  cat >"$state/bridge/accounts.json" <<'JSON'
{"virtual": [
  {"id": "s1", "name": "Switch 1", "kind": "switch"}, {"id": "s2", "name": "Switch 2", "kind": "switch"},
  {"id": "s3", "name": "Switch 3", "kind": "switch"}, {"id": "s4", "name": "Switch 4", "kind": "switch"},
  {"id": "s5", "name": "Switch 5", "kind": "switch"}, {"id": "s6", "name": "Switch 6", "kind": "switch"},
  {"id": "s7", "name": "Switch 7", "kind": "switch"}, {"id": "s8", "name": "Switch 8", "kind": "switch"}
]}
JSON
  pin=$("$server" bridge pin -dir "$state") || fail "bridge pin: $pin"
  code=$(sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p' <<<"$pin")
  bridge_start "$port"
  await "HomeKit bridge on TCP port $port with 8 devices, ready to pair"
  hap pair "$port" "$code" "$run/main.json"
  stop_server
  for seed in 1 2 3 4 5 6 7 8; do
    bridge_start "$port"
    await "HomeKit bridge on TCP port $port with 8 devices, paired"
    if [ "$seed" != 1 ]; then
      (cd "$work" && node crash.js check "$port" "$run/main.json" "$run/crash-$((seed - 1)).json") ||
        fail "round $((seed - 1)): crash.js check"
    fi
    (cd "$work" && node crash.js writes "$port" "$run/main.json" "$pid" "$seed" "$run/crash-$seed.json") ||
      fail "round $seed: crash.js writes"
    wait "$pid" && fail "round $seed: the bridge was not killed"
    pid=
  done
  bridge_start "$port"
  await "HomeKit bridge on TCP port $port with 8 devices, paired"
  (cd "$work" && node crash.js check "$port" "$run/main.json" "$run/crash-8.json") || fail "round 8: crash.js check"
  stop_server
  echo done
  exit 0
fi

cat >"$state/bridge/accounts.json" <<'JSON'
{"virtual": [{"id": "lamp1", "name": "Lamp", "kind": "switch", "auto_off_seconds": 1}]}
JSON
cat >"$state/bridge/doorwatch.json" <<'JSON'
{"delay": "1m", "doors": ["Garage"]}
JSON

pin=$("$server" bridge pin -dir "$state") || fail "bridge pin: $pin"
code=$(sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p' <<<"$pin")
[ -n "$code" ] || fail "bridge pin printed no code: $pin"
echo "bridge pin: $code"

if [ "$mode" = steps ]; then
  bridge_start "$port"
  await "HomeKit bridge on TCP port $port with 4 devices, ready to pair; $server bridge pin -dir $state shows the code"
  hap pair "$port" "$code" "$run/main.json"
  # Unpaired and for a while after pairing only the bridge's own accessory
  # is shown; after a restart the paired bridge shows everything at once.
  stop_server
  bridge_start "$port"
  await "HomeKit bridge on TCP port $port with 4 devices, paired"
  hap ids "$port" "$run/main.json" | grep '^[0-9]' >"$run/ids-1"
  stop_server
  bridge_start "$port"
  hap ids "$port" "$run/main.json" | grep '^[0-9]' >"$run/ids-2"
  [ "$(grep -c . "$run/ids-1")" = 5 ] || fail "accessories: $(cat "$run/ids-1")"
  diff "$run/ids-1" "$run/ids-2" || fail "the IDs changed across a restart"
  cat "$run/ids-1"
  hap virtual "$port" "$run/main.json" Lamp
  hap doorwatch "$port" "$run/main.json" Garage
  stop_server

  cat >"$state/bridge/bridges.json" <<JSON
{"bridges": [
  {"name": "Upstairs", "drivers": ["doorwatch"]},
  {"name": "Clash", "port": $port, "drivers": ["virtual"]},
  {"name": "Lights", "drivers": ["hue"]}
]}
JSON
  bridge_start "$port"
  await "child bridge Lights: none of its drivers has devices; not served"
  await "child bridge Clash: "
  line=$(grep -o "HomeKit child bridge Upstairs on TCP port [0-9]* with 3 devices, ready to pair with the main bridge's code" "$log") ||
    fail "no served child bridge"
  child=$(sed 's/.*TCP port \([0-9]*\).*/\1/' <<<"$line")
  grep -q "HomeKit child bridge Clash" "$log" && fail "the child on the main port is served"
  await "HomeKit bridge on TCP port $port with 0 devices, paired"
  hap pair "$child" "$code" "$run/child.json"
  stop_server
  echo done
  exit 0
fi

# advertising
cat >"$state/bridge/bridges.json" <<'JSON'
{"bridges": [{"name": "Upstairs", "drivers": ["doorwatch"]}]}
JSON
bridge_start "$port"
child=$(grep -o "HomeKit child bridge Upstairs on TCP port [0-9]*" "$log" | sed 's/.* //') || fail "no served child bridge"
found=$(browse)
echo "$found"
main=$(expect_txt "$found" "Brivanta Bridge " md="Brivanta Bridge" sf=1 ci=2 pv=1.1 s#=1 ff=0 "c#=*" "id=*" "sh=*")
[ "${main##* }" = "$port" ] || fail "the main bridge is advertised on ${main##* }"
up=$(expect_txt "$found" "Upstairs " md=Upstairs sf=1 ci=2 "id=*")
[ "${up##* }" = "$child" ] || fail "the child bridge is advertised on ${up##* }, serves on $child"
hap pair "$port" "$code" "$run/main.json"
found=$(browse)
expect_txt "$found" "Brivanta Bridge " sf=0 >/dev/null
expect_txt "$found" "Upstairs " sf=1 >/dev/null
hap unpair "$port" "$run/main.json"
found=$(browse)
expect_txt "$found" "Brivanta Bridge " sf=1 >/dev/null
stop_server
echo done
