#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The TV lives in a second namespace behind a veth pair (192.0.2.2, its
# remote channel on 8002, its status on 8001 and its Wake-on-LAN listener on
# 9, as a real one). `samsungtv add` opens the remote channel, which the
# fake allows at once, and saves the token it grants and its certificate's
# pin. After pairing the bridge, hap-controller switches the input, presses
# a key, turns the volume up and down, mutes, switches the TV off and on,
# each checked in the fake's record; the magic packets must be, byte for
# byte, what Debian's wakeonlan sends. A certificate swapped for another
# one is then refused: a key press fails and no channel reaches the TV.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
mac=A8-23-FE-01-02-0B
trap stop_all EXIT

run_dir "$work/run"
home_lan 192.0.2.2
# The limited broadcast of a wake-up goes out over the home network.
ip route add 255.255.255.255/32 dev va
make_cert() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=SmartViewSDK -keyout "$run/$1-key.pem" \
    -out "$run/$1.pem" >/dev/null 2>&1 || fail "openssl req"
}
start_tv() {
  serve_there "$run/tv.log" node "$work/samsung/tv.js" --cert "$run/$1.pem" --key "$run/$1-key.pem" \
    --host 192.0.2.2 --mac "$mac" --remote-port 8002 --status-port 8001 --wol-port 9
  started "$run/tv.log" '"listening"' "the fake Samsung TV"
}
make_cert tv
start_tv tv

out=$("$server" samsungtv add -dir "$state" -name Den " 192.0.2.2 " "$mac" 2>&1) || fail "samsungtv add: $out"
[ "$out" = "saved Den; choose Allow on the TV if it asks" ] || fail "samsungtv add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
pin=$(openssl x509 -in "$run/tv.pem" -outform der | sha256sum | cut -c1-64)
saved_as "$accounts" samsungtv \
  "[{\"name\": \"Den\", \"ip\": \"192.0.2.2\", \"mac\": \"a8:23:fe:01:02:0b\", \"token\": \"TOKEN-1\", \"cert_sha256\": \"$pin\"}]"
# The first channel names the helper and has no token yet.
grep -qF '"path":"/api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy"}' "$run/tv.log" ||
  fail "the allow step's channel: $(cat "$run/tv.log")"
out=$("$server" samsungtv list -dir "$state" 2>&1) || fail "samsungtv list: $out"
[ "$out" = "$(printf 'Den\t192.0.2.2\ta8:23:fe:01:02:0b')" ] || fail "samsungtv list printed: $out"

pair_bridge "$port" "1 device" samsung.js
before=$(wc -l <"$run/tv.log")
(cd "$work" && node samsung.js drive "$port" "$run/main.json" Den) || fail "samsung.js drive"
stop_server
drive=$(tail -n +"$((before + 1))" "$run/tv.log")
keys=$(/usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    e = json.loads(line)
    if e.get("event") == "key":
        print(json.dumps(e["data"], separators=(",", ":")))
' <<<"$drive")
want=""
for k in KEY_TV KEY_UP KEY_VOLUP KEY_VOLDOWN KEY_MUTE KEY_POWER; do
  want+="{\"method\":\"ms.remote.control\",\"params\":{\"Cmd\":\"Click\",\"DataOfCmd\":\"$k\",\"Option\":\"false\",\"TypeOfRemote\":\"SendRemoteKey\"}}"$'\n'
done
[ "$keys" = "${want%$'\n'}" ] || fail "the keys at the fake: $keys"
# Every channel of the drive presents the token the TV granted.
connects=$(grep -c '"event":"connect"' <<<"$drive")
[ "$connects" = 6 ] || fail "$connects channels for six keys: $drive"
[ "$(grep -cF '"path":"/api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy&token=TOKEN-1"}' <<<"$drive")" = 6 ] ||
  fail "a channel without the token: $drive"
# Switching on sent three magic packets and no key; each is what wakeonlan sends.
ours=$(grep '"event":"wol"' <<<"$drive" | sed 's/.*"hex":"\([0-9a-f]*\)".*/\1/')
[ "$(wc -l <<<"$ours")" = 3 ] || fail "not three magic packets: $drive"
# wakeonlan takes the address with colons only.
wakeonlan "$(tr - : <<<"$mac")" >/dev/null || fail "wakeonlan"
for _ in $(seq 300); do
  [ "$(grep -c '"event":"wol"' "$run/tv.log")" -ge 4 ] && break
  sleep 0.1
done
theirs=$(grep '"event":"wol"' "$run/tv.log" | sed -n '4s/.*"hex":"\([0-9a-f]*\)".*/\1/p')
[ ${#theirs} = 204 ] || fail "wakeonlan's packet: '$theirs' in $(cat "$run/tv.log")"
for p in $ours; do
  [ "$p" = "$theirs" ] || fail "a magic packet differs from wakeonlan's: $p, not $theirs"
done

# Another certificate at the same address: refused, no channel opens.
kill "${peers[-1]}"
wait "${peers[-1]}" 2>/dev/null || true
make_cert other
start_tv other
bridge_start "$port"
(cd "$work" && node samsung.js refused "$port" "$run/main.json" Den) || fail "samsung.js refused"
await "samsungtv Den: KEY_UP: samsungtv: can't reach the TV"
stop_server
! grep -q '"event":"connect"' "$run/tv.log" || fail "a channel reached a TV with another certificate: $(cat "$run/tv.log")"
saved_as "$accounts" samsungtv \
  "[{\"name\": \"Den\", \"ip\": \"192.0.2.2\", \"mac\": \"a8:23:fe:01:02:0b\", \"token\": \"TOKEN-1\", \"cert_sha256\": \"$pin\"}]"
echo done
