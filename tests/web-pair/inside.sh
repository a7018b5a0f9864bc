#!/usr/bin/env bash
# The steps of run.sh, inside a fresh network namespace.
#
#   inside.sh SERVER WORK
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
# The server listens and advertises on va; the controllers reach it there.
netns_run "$work/run"
port=18750
bridge_port=51826
base="http://127.0.0.1:$port"
jar="$run/cookies"
pid=

trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; wait' EXIT
# printed LABEL TEXT: the value after "LABEL: " in TEXT.
printed() {
  sed -n "s/^$1: //p" <<<"$2"
}
# reveal WHICH [FORM]: the pairing page's answer to pressing a reveal button,
# kept in $run/WHICH.html.
reveal() {
  local out="$run/$1.html" status
  status=$(curl -sS -o "$out" -w '%{http_code}' -b "$jar" -X POST -H 'HX-Request: true' \
    ${2:+--data "$2"} "$base/pair/$1") || fail "POST /pair/$1"
  [ "$status" = 200 ] || fail "POST /pair/$1 answered $status: $(cat "$out")"
}
# qr_text FILE: what zbarimg reads from the first QR image of the page FILE.
qr_text() {
  local png="${1%.html}.png"
  grep -o 'src="data:image/png;base64,[A-Za-z0-9+/=]*"' "$1" | head -n 1 | sed 's/^src="[^,]*,//; s/"$//' |
    base64 -d >"$png" || fail "no QR image in $1"
  zbarimg --nodbus --raw -q "$png" || fail "zbarimg read no code from $png"
}
# shown FILE: the setup code the page FILE shows under its QR image.
shown() {
  sed -n 's/.*Setup code <strong>\([^<]*\)<\/strong>.*/\1/p' "$1"
}
expect_in() { # expect_in WHAT FILE TEXT
  grep -qF -- "$3" "$2" || fail "$1: no \"$3\" in $(cat "$2")"
  echo "ok: $1"
}
same() { # same WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
  echo "ok: $1"
}
# matter SCRIPT ARGS...: a matter.js script; its chatter goes to matter.log.
matter() {
  (cd "$work/matter" && node "$@") >>"$run/matter.log" 2>&1 || fail "node $*: $(tail -n 20 "$run/matter.log")"
}
hap() {
  (cd "$work/hap" && node bridge.js "$@") || fail "bridge.js $*"
}

# What the command line prints for Apple Home, before the server runs.
pin=$("$server" -dir "$state" -iface va -pin) || fail "-pin: $pin"
matter_code=$(printed "Setup code" "$pin")
matter_qr=$(printed "QR code text" "$pin")
bpin=$("$server" bridge pin -dir "$state") || fail "bridge pin: $bpin"
bridge_code=$(printed "HomeKit bridge setup code" "$bpin")
bridge_qr=$(printed "QR code text" "$bpin")
[ -n "$matter_qr" ] && [ -n "$bridge_qr" ] || fail "no payloads printed: $pin $bpin"

"$server" -dir "$state" -iface va -bridge -bridge-port "$bridge_port" -ui ":$port" >>"$log" 2>&1 &
pid=$!
await "HomeKit bridge on TCP port $bridge_port"
await "web page on port $port"

# First-run setup with the one-time code signs this client in.
ui_code=$(ui_code "$server" "$state")
[ -n "$ui_code" ] || fail "ui code printed no code"
status=$(first_run "$base" "$jar" "$ui_code" "correct horse 12")
[ "$status" = 303 ] || fail "setup answered $status"

curl -sS -b "$jar" -o "$run/page.html" "$base/pair" || fail "GET /pair"
expect_in "the page offers the Matter code" "$run/page.html" 'hx-post="/pair/matter"'
expect_in "the page offers the bridge's code" "$run/page.html" 'hx-post="/pair/bridge"'
if grep -qF "data:image/png" "$run/page.html" || grep -qF "$matter_code" "$run/page.html"; then
  fail "the page shows a code before a button is pressed"
fi

reveal matter
same "Matter QR code" "$(qr_text "$run/matter.html")" "$matter_qr"
same "Matter setup code" "$(shown "$run/matter.html")" "$matter_code"
reveal bridge
same "HomeKit QR code" "$(qr_text "$run/bridge.html")" "$bridge_qr"
same "HomeKit setup code" "$(shown "$run/bridge.html")" "$bridge_code"
reveal cameras
expect_in "no cameras to pair" "$run/cameras.html" "No cameras on the HomeKit bridge."
await "ui: Matter helper setup code shown to 127.0.0.1"
await "ui: HomeKit bridge setup code shown to 127.0.0.1"
await "ui: camera setup codes shown to 127.0.0.1"
if grep -qF -e "$matter_code" -e "$bridge_code" "$log"; then
  fail "a setup code is in the log"
fi

# A phone would scan the image: the controller takes the decoded payload.
decoded=$(cd "$work/matter" && node payload.mjs "$(qr_text "$run/matter.html")") || fail "payload.mjs: $decoded"
read -r passcode discriminator <<<"$decoded"
matter controller.mjs pair "$run/controller-1" 192.0.2.1 5540 "$passcode" "$discriminator"
hap pair "$bridge_port" "$(shown "$run/bridge.html")" "$run/hap.json"

# Paired, the Matter reveal reopens the window, and a second home can
# commission with the same code within it.
reveal matter
expect_in "the window reopened" "$run/matter.html" "For the next 15 minutes this code adds it"
matter controller.mjs pair "$run/controller-2" 192.0.2.1 5540 "$passcode" "$discriminator"
reveal bridge
expect_in "the bridge's code once paired" "$run/bridge.html" "only after it is removed from that home"

curl -sS -b "$jar" -o "$run/paired.html" "$base/part/paired" || fail "GET /part/paired"
expect_in "the status block sees both homes" "$run/paired.html" "Paired: 2 Matter fabrics"
expect_in "the status block sees the paired bridge" "$run/paired.html" "HomeKit bridge: <strong>Paired"
stop_server
echo done
