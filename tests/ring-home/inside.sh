#!/usr/bin/env bash
# The steps of run.sh, inside a fresh network namespace.
#
#   inside.sh SERVER WORK FAKE_CLOUD FAKE_PUSH
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/../ring-cli/cloud.sh"
netns_run "$work/run"
port=51826
pid=
peers=()
trap 'exec {to_push}>&- 2>/dev/null; stop_all' EXIT

# A picture as the snapshot host hands it out: any JPEG will do.
printf '\xff\xd8\xff\xe0ring-home picture\xff\xd9' >"$run/picture.jpg"
ring_cloud "$3" secret-pw-9 -snapshot "$run/picture.jpg"

# The push service, driven line by line through a pipe.
mkfifo "$run/push.in"
"$4" "$run/push" <"$run/push.in" >"$run/push.log" 2>&1 &
peers+=($!)
exec {to_push}>"$run/push.in"
mkdir -p "$run/push"
started "$run/push.log" '^ready$' "the fake push service"
set -a
# shellcheck disable=SC1091
. "$run/push/push-env"
set +a
# push JSON...: has the push service deliver a push; fails unless it did.
sent=0
push() {
  echo "send $*" >&"$to_push"
  sent=$((sent + 1))
  for _ in $(seq 300); do
    [ "$(grep -c -e '^sent$' -e '^not sent$' "$run/push.log")" -ge "$sent" ] && break
    sleep 0.1
  done
  [ "$(tail -n 1 "$run/push.log")" = sent ] || fail "the push service did not deliver: $(tail -n 3 "$run/push.log")"
}
live_event() {  # live_event CATEGORY DING-ID: a push of Ring's for the doorbell (device 1)
  printf '{"android_config":{"category":"com.ring.pn.live-event.%s"},"data":{"device":{"id":1},"event":{"ding":{"id":"%s","subtype":"%s"}}}}' \
    "$1" "$2" "$1"
}

out=$(printf 'secret-pw-9\n246810\n' | "$server" ring login -dir "$state" -email me@example.com 2>&1) ||
  fail "ring login: $out"
pin=$("$server" bridge pin -dir "$state") || fail "bridge pin: $pin"
code=$(sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p' <<<"$pin")
[ -n "$code" ] || fail "bridge pin printed no code: $pin"

bridge_start "$port"
line=$(grep -o "HomeKit camera Front door on TCP port [0-9]*, ready to pair" "$log") || fail "no camera server for Front door"
camera=$(sed 's/.*TCP port \([0-9]*\).*/\1/' <<<"$line")
grep -q "HomeKit camera Yard on TCP port" "$log" || fail "no camera server for Yard"
await "ring push: connected"

(cd "$work" && node ring.js "$camera" "$code" "$run/picture.jpg" "$run/subscribed" "$run/seen-ding" "$run/seen-motion") \
  >"$run/ring.log" 2>&1 &
node=$!
for _ in $(seq 600); do
  [ -e "$run/subscribed" ] && break
  kill -0 "$node" 2>/dev/null || break
  sleep 0.1
done
[ -e "$run/subscribed" ] || { cat "$run/ring.log"; fail "ring.js did not subscribe"; }
# Pushes in the first moments of a connection are dropped as Ring's replays,
# so each kind is pushed, with a new ding ID, until Home has it.
for kind in ding motion; do
  n=0
  until [ -e "$run/seen-$kind" ]; do
    n=$((n + 1))
    [ "$n" -le 60 ] || fail "Home saw no $kind"
    push "$(live_event "$kind" "$kind-$n")"
    kill -0 "$node" 2>/dev/null || break
    for _ in $(seq 5); do
      [ -e "$run/seen-$kind" ] && break
      sleep 0.1
    done
  done
done
wait "$node" || { cat "$run/ring.log"; fail "ring.js"; }
cat "$run/ring.log"

# The battery flags learned at the first start are saved.
stop_server
grep -q '"battery": false' "$state/bridge/accounts.json" || fail "no battery flags saved: $(cat "$state/bridge/accounts.json")"
echo done
