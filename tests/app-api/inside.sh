#!/usr/bin/env bash
# The checks of run.sh, inside a fresh network and mount namespace.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
netns_run "$work/run"
jar="$run/cookies"
app_pid=
push_pid=
cleanup() {
  web_stop
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$push_pid" ]; then kill "$push_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The fake push service's certificate, trusted in this namespace alone.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$run/push.key" -out "$run/push.pem" 2>/dev/null
mount --bind "$run/push.pem" /etc/ssl/certs/ca-certificates.crt
python3 "$here/push_fake.py" 8443 "$run/push.pem" "$run/push.key" "$run/push.log" &
push_pid=$!

start() {
  web_start "$server" "$state" "$log" 8750 -iface va -hooks 1 -push https://127.0.0.1:8443 -bridge -bridge-port 51826
}
start
base=http://127.0.0.1:8750
# A second client of the page: its own address for the limiters.
other=(--interface 192.0.2.2)
obase=http://192.0.2.1:8750

status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
# call ARGS...: "STATUS BODY" of the answer.
call() {
  local out
  out=$(curl -s -w '\n%{http_code}' "$@")
  echo "$(tail -n1 <<<"$out") $(sed '$d' <<<"$out")"
}
header() { # header NAME ARGS...: that header's value of the answer
  local name=$1
  shift
  curl -s -D - -o /dev/null "$@" | tr -d '\r' | sed -n "s/^$name: //Ip" | head -1
}
json() { # json BODY KEY: a text member of a JSON object
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"
}
# app_says KEY SECONDS WHAT: waits for the home's JSON line holding "KEY",
# or fails with WHAT and the home's lines.
app_says() {
  for _ in $(seq $(($2 * 10))); do
    grep -q "\"$1\"" "$run/app.out" && return 0
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "\"$1\"" "$run/app.out" || { grep '^{' "$run/app.out" >&2; fail "$3"; }
}

check "pairing before a password" "$(call -X POST -d '{"code":"0123456789abcdef","name":"A"}' $base/v1/home/pair)" \
  '409 {"error":"set the web page'"'"'s password first"}'
code=$(ui_code "$server" "$state")
check "first-run setup" "$(first_run $base "$jar" "$code" "correct horse battery staple")" "303"

# The home commissions the helper. A fabric the helper already has when it
# starts sees the bridged endpoints (the hook's among them) at once, where
# a new one waits out a delay: the helper restarts before the home goes on.
passcode=$(sed -n 's/.*"passcode": *\([0-9]*\).*/\1/p' "$state/setup.json")
discriminator=$(sed -n 's/.*"discriminator": *\([0-9]*\).*/\1/p' "$state/setup.json")
(cd "$work" && timeout 120 node app.mjs pair "$run/controller" 192.0.2.1 5540 "$passcode" "$discriminator") \
  >"$run/pair.out" 2>&1 || { grep '^{' "$run/pair.out" >&2; fail "the home did not commission the helper"; }
stop_server
start

# The home writes the app's code over Matter (the helper keeps it in memory
# only, so after the restart) and stays subscribed.
paircode=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
(cd "$work" && exec node app.mjs hook "$run/controller" "$paircode") >"$run/app.out" 2>&1 &
app_pid=$!
app_says ready 120 "the controller did not write the pairing code"
await "a home controller wrote a pairing code for the web page"

# Pairing.
check "a wrong code" "$(status -X POST -d '{"code":"wrong-code-0123456789","name":"A"}' $base/v1/home/pair)" "401"
paired=$(call -X POST -d "{\"code\":\"$paircode\",\"name\":\"Test phone\"}" $base/v1/home/pair)
check "pairing" "${paired%% *}" "200"
token=$(json "${paired#* }" token)
check "the code works once" "$(status -X POST -d "{\"code\":\"$paircode\",\"name\":\"B\"}" $base/v1/home/pair)" "401"
auth=(-H "Authorization: Bearer $token")

# The HomeKit bridge's code as the app gets it pairs a HomeKit controller.
codes=$(call "${auth[@]}" -X POST $base/v1/home/pairing)
check "the setup codes" "${codes%% *}" "200"
bridge_code=$(json "${codes#* }" code)
(cd "$work/hap" && node bridge.js pair 51826 "$bridge_code" "$run/hap.json") >"$run/hap.out" 2>&1 ||
  fail "hap-controller did not pair with the app's HomeKit code: $(tail -n 5 "$run/hap.out")"
echo "ok   hap-controller paired with the app's HomeKit code"

# The hook: pressed, seen by the home's subscription, its path kept out of the log.
hook=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["Helper"]["hooks"]["1"]["token"])' \
  "$state/state.json")
head -c 4096 /dev/zero | tr '\0' x >"$run/4k"
head -c 4097 /dev/zero | tr '\0' x >"$run/4k1"
# The home subscribes to the hook's endpoint, shown to its fabric at once.
app_says hook 60 "the hook's endpoint did not show to the home"
check "a hook with a 4 KiB body" "$(status -X POST --data-binary @"$run/4k" $base/hook/$hook)" "204"
await "hook 1: called"
# The press as the home sees it: its urgent subscription or a read.
if ! wait "$app_pid"; then
  app_pid=
  fail "the home did not see the hook's press: $(grep '^{"error"' "$run/app.out" | cut -c1-160)"
fi
app_pid=
echo "ok   the home saw the hook's press: $(grep '"pressed"' "$run/app.out")"
check "a hook body over 4 KiB" "$(status -X POST --data-binary @"$run/4k1" $base/hook/$hook)" "413"
check "GET is no hook call" "$(status $base/hook/$hook)" "405"
for i in 1 2 3 4 5; do
  check "wrong hook $i" "$(call "${other[@]}" -X POST $obase/hook/wrong-$i)" "404 404 page not found"
done
check "the hook limiter" "$(call "${other[@]}" -X POST $obase/hook/$hook)" \
  "429 too many wrong addresses; try again later"
hretry=$(header Retry-After "${other[@]}" -X POST $obase/hook/$hook)
check "the hook limiter's wait" "$([ "${hretry:-0}" -ge 1 ] && [ "${hretry:-0}" -le 900 ] && echo ok)" "ok"
check "the hook limiter spares other clients" "$(status -X POST $base/hook/$hook)" "204"

# The token and the statuses.
check "no token" "$(call -X POST -d '{}' $base/v1/home/push/messages)" '401 {"error":"unauthorized: pair again"}'
check "a wrong token" "$(status -H 'Authorization: Bearer nope' -X POST $base/v1/home/push/messages)" "401"
check "lower-case scheme" "$(status -H "Authorization: bearer $token" -X POST $base/v1/home/push/messages)" "401"
head -c 65536 /dev/zero | tr '\0' ' ' >"$run/64k1"
echo -n ' ' >>"$run/64k1"
check "a body over 64 KiB" "$(call "${auth[@]}" -X POST --data-binary @"$run/64k1" $base/v1/home/push/messages)" \
  '413 {"error":"over 65536 bytes"}'
check "an unknown add flow" "$(status "${auth[@]}" -X POST -d '{}' $base/v1/home/add/0123456789abcdef0123456789abcdef)" \
  "410"

# Push, against the fake service.
topic='{"app":"app_brivantatest","topic":"~hometopic01","key":"brvtopic_secretkey01"}'
check "a send before any topic" "$(call "${auth[@]}" -X POST -d '{"message":"hi"}' $base/v1/home/push/messages)" \
  '409 {"error":"The home has no notification topic yet.","needs":"topic"}'
check "subscribe with the topic" \
  "$(status "${auth[@]}" -X POST -d "{\"device\":\"dev_phone000001\",\"topic\":$topic}" $base/v1/home/push)" "204"
check "a bad device ID" "$(call "${auth[@]}" -X POST -d '{"device":"phone"}' $base/v1/home/push)" \
  '400 {"error":"That isn'"'"'t a device ID from the push service."}'
check "send" "$(status "${auth[@]}" -X POST -d '{"message":"Door <open>","collapse":"door"}' $base/v1/home/push/messages)" \
  "204"
check "a message of 257 bytes" \
  "$(status "${auth[@]}" -X POST -d "{\"message\":\"$(head -c 257 /dev/zero | tr '\0' m)\"}" $base/v1/home/push/messages)" "400"
check "the service refuses" "$(call "${auth[@]}" -X POST -d '{"message":"refuse"}' $base/v1/home/push/messages)" \
  '502 {"error":"The notification service said: topic is closed"}'
check "schedules" "$(status "${auth[@]}" -X PUT -d '{"schedules":[{"name":"bins","message":"Bins out","days":["mon"],"times":["19:00"],"zone":"UTC"}]}' \
  $base/v1/home/push/schedules)" "204"
check "unsubscribe" "$(status "${auth[@]}" -X DELETE $base/v1/home/push/dev_phone000001)" "204"
check "the service got the message" "$(grep -c '^POST /v1/apps/app_brivantatest/messages' "$run/push.log")" "2"
await 'ui: push: "Test phone" set 1 schedules'

# The app's way into the web page, then unpairing.
check "sign-in with the token" "$(header Location "${auth[@]}" "$base/v1/home/signin?next=/devices")" "/devices"
check "sign-in to another site" "$(header Location "${auth[@]}" "$base/v1/home/signin?next=https://evil.example/")" "/"
check "unpair" "$(status "${auth[@]}" -X DELETE $base/v1/home/pair)" "204"
check "the token after unpairing" "$(status "${auth[@]}" -X POST -d '{}' $base/v1/home/push/messages)" "401"

# The pairing limiter, shared with the sign-in page: five misses block.
for i in 1 2 3 4 5; do
  check "wrong code $i" "$(status "${other[@]}" -X POST -d '{"code":"wrong-code-0123456789","name":"A"}' $obase/v1/home/pair)" \
    "401"
done
check "the pairing limiter" "$(call "${other[@]}" -X POST -d '{"code":"x","name":"A"}' $obase/v1/home/pair)" \
  '429 {"error":"too many wrong codes; try again later"}'
retry=$(header Retry-After "${other[@]}" -X POST -d '{}' $obase/v1/home/pair)
check "the pairing limiter's wait" "$([ "${retry:-0}" -ge 1 ] && [ "${retry:-0}" -le 900 ] && echo ok)" "ok"

check "no hook address in the log" "$(grep -c -e "$hook" -e "/hook/" "$log" || true)" "0"
check "no pairing code in the log" "$(grep -c -e "$paircode" -e "$bridge_code" "$log" || true)" "0"
exit $fail
