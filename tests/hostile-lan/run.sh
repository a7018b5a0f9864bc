#!/usr/bin/env bash
# The web port against a hostile LAN: brivanta-server in a private network
# namespace, signed in through first-run setup, then load.py's silent
# clients, slow bodies and unauthenticated uploads from seven addresses of
# the namespace while a signed-in page is asked for every 5 s. It checks
# that every signed-in request is answered within 10 s, that the server's
# descriptors and threads stay bounded under the load, and that its memory
# comes back after it. Then floods from many addresses on the web port and
# the HomeKit port at once (1,000 silent connections from 50 addresses on
# each, then 300 slow senders from 15): signed-in requests are still
# answered within 10 s, and a paired controller's new connections (the
# pinned hap-controller) still read the accessories within 10 s.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where curl, python3, node or network namespaces are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools curl python3
  need_node
  need_netns
  client="$here/../hap-controller"
  install_pinned "$client" "$work" hap-controller "$client/steps.js" "$here/../hap-bridge/bridge.js" \
    "$here/../hap-bridge/peer.js"
  netns_enter
fi
netns_run "$work/run"
for a in 10 11 12 13 14 20 30 $(seq 100 149); do
  ip addr add "192.0.2.$a/24" dev va
done
port=18753
hap_port=51826
base=http://127.0.0.1:$port
jar=$run/cookies
trap web_stop EXIT
mkdir -p "$state/bridge"
cat >"$state/bridge/accounts.json" <<'JSON'
{"virtual": [{"id": "lamp1", "name": "Lamp", "kind": "switch"}]}
JSON
hap_code=$("$server" bridge pin -dir "$state" | sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p')
check "bridge pin prints a code" "$([ -n "$hap_code" ] && echo yes)" "yes"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port" -bridge -bridge-port "$hap_port"
(cd "$work" && node bridge.js pair "$hap_port" "$hap_code" "$run/hap.json" >/dev/null) || fail=1
check "a controller paired" "$fail" "0"

password="correct horse battery"
code=$(ui_code "$server" "$state")
check "ui code prints a code" "$([ -n "$code" ] && echo yes)" "yes"
check "first-run setup" "$(first_run "$base" "$jar" "$code" "$password")" "303"
check "signed in before the load" "$(curl -s -b "$jar" -o /dev/null -w '%{http_code}' "$base/settings")" "200"
# The cookies of the jar (tab-separated, name and value last) as a header.
cookie=$(awk -F'\t' 'NF >= 7 { printf "%s%s=%s", sep, $6, $7; sep = "; " }' "$jar")

if ! python3 "$here/load.py" --pid "$pid" --port "$port" --cookie "$cookie"; then
  fail=1
fi
# The floods of many addresses, on both ports at once. The listeners share
# 192 places, each at most two tasks and five descriptors (its socket and
# the wake-ups of the socket and of its reads): with the program's own and
# the connections just dropped that their tasks are still closing, the
# bounds below.
for case in silent slow; do
  if ! python3 "$here/load.py" --pid "$pid" --port "$port" --cookie "$cookie" --case "$case" --seconds 16 \
    --every 2 --hap-port "$hap_port" --controller "node $work/bridge.js ids $hap_port $run/hap.json" \
    --max-threads 448 --max-fds 1280; then
    fail=1
  fi
done
check "the server still answers after the load" "$(curl -s "$base/healthz")" "ok"
if [ "$fail" != 0 ]; then
  echo "--- server log (last lines)" >&2
  tail -n 40 "$log" >&2
fi
exit "$fail"
