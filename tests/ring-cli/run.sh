#!/usr/bin/env bash
# The ring command end to end, as a user runs it, against the fake Ring
# cloud (brivanta-fake-ring-cloud) on loopback HTTPS: "ring login" with the
# password and code piped in and again typed at a terminal (nothing typed is
# shown), "ring devices" and "ring list", and "ring login -token" with a
# refresh token piped in; accounts.json stays owner-only and always holds
# the refresh token Ring handed out last.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_CLOUD_BINARY
#
# Exit 77 (skipped) where the fake cloud is not built or Debian's python3 is
# missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake" brivanta-fake-ring-cloud
if [ ! -x /usr/bin/python3 ]; then
  echo "skipped: /usr/bin/python3 is not installed; it drives the terminal" >&2
  exit 77
fi
peers=()
trap stop_all EXIT
run_dir "$work/run"

cat >"$run/devices.json" <<'JSON'
{"doorbots": [{"id": 1, "description": "Front door", "location_id": "L1"}],
 "stickup_cams": [{"id": 2, "description": "Yard", "location_id": "L1", "led_status": "off"}],
 "chimes": [{"id": 5, "description": "Hall", "location_id": "L1"}]}
JSON
coproc cloud { exec "$fake" "$run/env" me@example.com secret-pw-9 246810 "$run/devices.json"; }
peers+=("$cloud_PID")
read -r line <&"${cloud[0]}" || fail "the fake cloud did not start"
[ "$line" = ready ] || fail "the fake cloud said: $line"
# shellcheck disable=SC1091
. "$run/env"
ask() {  # ask WORD: the fake's answer to WORD
  echo "$1" >&"${cloud[1]}"
  read -r line <&"${cloud[0]}"
  echo "$line"
}
accounts="$state/bridge/accounts.json"
token_is_latest() {
  local want
  want=$(ask latest)
  grep -q "\"refresh_token\": \"$want\"" "$accounts" || fail "$1: accounts.json lacks the latest token $want: $(cat "$accounts")"
  [ "$(stat -c %a "$accounts")" = 600 ] || fail "accounts.json is not owner-only"
}

# Piped: the password, a wrong code, the right one.
out=$(printf 'secret-pw-9\n111111\n246810\n' | "$server" ring login -dir "$state" -email me@example.com 2>&1) ||
  fail "ring login: $out"
want="Ring password: Ring sent a verification code. Enter the code sent to xxx-xxx-1234 by sms.
Code: That code was wrong.
Code: Logged in.
  camera          Front door
  camera          Yard
  chime           Hall
  light           Yard Light
saved 4 Ring accessories; restart brivanta-server -bridge to show them in Home"
[ "$out" = "$want" ] || fail "ring login printed: $out"
token_is_latest "login"

out=$("$server" ring devices -dir "$state" 2>&1) || fail "ring devices: $out"
grep -q '^saved 4 Ring accessories' <<<"$out" || fail "ring devices printed: $out"
token_is_latest "devices"
out=$("$server" ring list -dir "$state" 2>&1) || fail "ring list: $out"
[ "$out" = "me@example.com
  camera          Front door
  camera          Yard
  chime           Hall
  light           Yard Light" ] || fail "ring list printed: $out"

# At a terminal: the prompts come, and neither the password nor the code is shown.
out=$(/usr/bin/python3 "$here/terminal.py" "Ring password: " secret-pw-9 "Code: " 246810 -- \
  "$server" ring login -dir "$state" -email me@example.com 2>&1 | tr -d '\r') || fail "ring login at a terminal: $out"
grep -q "Logged in." <<<"$out" || fail "ring login at a terminal printed: $out"
grep -q -e secret-pw-9 -e 246810 <<<"$out" && fail "the terminal showed what was typed: $out"
token_is_latest "login at a terminal"

# An imported token, piped, into a second state folder; then at a terminal.
for how in pipe terminal; do
  state2="$run/state-$how"
  token=$(ask issue)
  if [ "$how" = pipe ]; then
    out=$(echo "$token" | "$server" ring login -token -dir "$state2" 2>&1) || fail "ring login -token: $out"
  else
    out=$(/usr/bin/python3 "$here/terminal.py" "Ring refresh token: " "$token" -- \
      "$server" ring login -token -dir "$state2" 2>&1 | tr -d '\r') || fail "ring login -token at a terminal: $out"
    grep -q -e "$token" <<<"$out" && fail "the terminal showed the token: $out"
  fi
  grep -q "^Ring refresh token: " <<<"$out" || fail "no token prompt: $out"
  grep -q "Logged in to Ring as me@example.com with the refresh token.$" <<<"$out" ||
    fail "ring login -token printed: $out"
  accounts="$state2/bridge/accounts.json" token_is_latest "token login by $how"
done

out=$("$server" ring 2>&1) && fail "ring with no word worked: $out"
[ "$out" = "brivanta-server: ring login, ring devices or ring list" ] || fail "ring printed: $out"
echo done
