#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The Hatch cloud lives in a second namespace behind a veth pair
# (192.0.2.3 on 443: REST, Cognito and AWS IoT's WebSocket, with a
# certificate of a test CA the program is told to trust). The add card's
# form, posted after first-run setup, refuses a wrong password and saves the
# account with its one Rest+ on the right one. After pairing the bridge,
# hap-controller sees the shadow the fake reports, then writes power,
# volume, sound, colour, brightness and mute; each desired change must
# reach the shadow as the device expects it. The signature of the address
# the broker saw is checked against botocore's, and no log line holds the
# password, a token, a key or the signature.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
port=51826
ui=8750
email=parent@example.com
password='hatch pass 1'
trap stop_all EXIT

root=$(cd "$here/../.." && pwd)
run_dir "$work/run"
jar="$run/cookies"
test_ca "$run" Hatch 192.0.2.3
home_lan 192.0.2.3
serve_there "$run/cloud.log" node "$work/cloud/cloud.mjs" 192.0.2.3 443 "$run/cloud.pem" "$run/cloud.key" \
  "$email" "$password"
started "$run/cloud.log" '"listening"' "the fake Hatch cloud"
export BRIVANTA_HATCH_REST=https://192.0.2.3/ BRIVANTA_HATCH_COGNITO='https://192.0.2.3/cognito/{region}/' \
  BRIVANTA_HATCH_COGNITO_PROVIDER=cognito-identity.amazonaws.com BRIVANTA_HATCH_ROOTS="$run/ca.pem"

# The add card, as its form posts it.
web_start "$server" "$state" "$log" "$ui" -iface va -ui ":$ui"
base=http://127.0.0.1:$ui
code=$(ui_code "$server" "$state")
[ "$(first_run "$base" "$jar" "$code" "web pass 1")" = 303 ] || fail "first-run setup"
add() {
  web -X POST --data-urlencode "email=$1" --data-urlencode "password=$2" "$base/add/hatch"
}
page=$(add "$email" "wrong")
grep -qF "Hatch refused the email or password" <<<"$page" || fail "a wrong password: $page"
if [ -e "$state/bridge/accounts.json" ] && grep -q '"hatch"' "$state/bridge/accounts.json"; then
  fail "a refused sign-in saved: $(cat "$state/bridge/accounts.json")"
fi
page=$(add " $email " "$password")
grep -qF "Nursery (Hatch Rest+)" <<<"$page" || fail "the account added: $page"
grep -qF "Old Rest" <<<"$page" && fail "a device without a thing name was shown: $page"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" hatch "[{\"email\": \"$email\", \"password\": \"$password\", \"devices\": [{\"id\": 41,
  \"name\": \"Nursery\", \"product\": \"restPlus\", \"thingName\": \"rest-thing-1\",
  \"macAddress\": \"AA:BB:CC:00:00:41\"}]}]"
web_stop
cp "$log" "$run/web.log"

pair_bridge "$port" "1 device" hatch.js
(cd "$work" && node hatch.js drive "$port" "$run/main.json" Nursery) || fail "hatch.js drive"
stop_server

# Each write reached the shadow as one desired change, in order.
/usr/bin/python3 - "$run/cloud.log" <<'PY' || fail "the shadow's updates: $(grep '"update"' "$run/cloud.log")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.startswith('{')]
got = [e["desired"] for e in events if e.get("event") == "update"]
want = [
    {"isPowered": True},
    {"a": {"v": 32768}},
    # The track the device last reported.
    {"isPowered": True, "a": {"t": 4}},
    # Blue at the reported saturation and brightness, effects off.
    {"c": {"r": 0, "g": 0, "b": 65535, "R": False, "W": False, "i": 32768}},
    {"c": {"i": 26214}},
    {"a": {"t": 0}},
]
if got != want:
    print("got", got, file=sys.stderr)
    sys.exit(1)
PY

# Cognito was asked for the identity's credentials with its OpenID token.
/usr/bin/python3 - "$run/cloud.log" <<'PY' || fail "Cognito's request: $(grep '"cognito"' "$run/cloud.log")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.startswith('{')]
asks = [e for e in events if e.get("event") == "cognito"]
ok = asks and all(a["target"] == "AWSCognitoIdentityService.GetCredentialsForIdentity" and
                  a["type"] == "application/x-amz-json-1.1" and
                  a["body"] == {"IdentityId": "us-east-1:ident-1",
                                "Logins": {"cognito-identity.amazonaws.com": "openid-1"}} for a in asks)
sys.exit(0 if ok else 1)
PY

# The broker's address is signed as AWS signs it: botocore signs the same
# request at the same time, and the session token rides outside the
# signature.
/usr/bin/python3 - "$run/cloud.log" "$root/internal/drivers/hatch/testdata/sigv4_peer.py" <<'PY' ||
import json, subprocess, sys, urllib.parse
events = [json.loads(line) for line in open(sys.argv[1]) if line.startswith('{')]
dials = [e for e in events if e.get("event") == "mqtt"]
if not dials:
    sys.exit("no WebSocket reached the broker")
for d in dials:
    if d["protocol"] != "mqtt":
        sys.exit(f"subprotocol {d['protocol']!r}")
    path, _, query = d["path"].partition("?")
    q = urllib.parse.parse_qs(query, keep_blank_values=True)
    if path != "/mqtt" or q.get("X-Amz-Security-Token") != ["sess/tok+1= x"]:
        sys.exit(f"the address: {d['path']}")
    peer = subprocess.run([sys.argv[2], "192.0.2.3", "us-east-1", q["X-Amz-Date"][0], "AKIDTEST", "secret/key+1"],
                          capture_output=True, text=True, check=True).stdout.strip()
    want = urllib.parse.parse_qs(urllib.parse.urlsplit(peer).query)
    for k in ("X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-SignedHeaders", "X-Amz-Signature"):
        if q.get(k) != want.get(k):
            sys.exit(f"{k}: {q.get(k)}, botocore {want.get(k)}")
PY
  fail "the signed address: $(grep '"mqtt"' "$run/cloud.log")"
for secret in "$password" secret/key+1 sess/tok+1 openid-1 hatch-session- X-Amz-Signature; do
  ! grep -qF -- "$secret" "$run/web.log" "$log" || fail "$secret in the log"
done
echo done
