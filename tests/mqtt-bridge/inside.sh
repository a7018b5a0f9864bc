#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK mosquitto|aedes
#
# The broker listens on 127.0.0.1:1883 and wants the user hk with its
# password; mosquitto's ACL gives hk the lamp's topics and the door's, and
# nothing else.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
kind=$3
port=51826
user=hk
password='s3cret pass'
trap stop_all EXIT

netns_run "$work/run"
# Owner-only, as a checkout in a private home folder leaves every folder
# below it: a broker that changed to a user of its own could not read its
# files here.
chmod 700 "$run"
case "$kind" in
  mosquitto)
    mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
    mosquitto_passwd -b -c "$run/passwd" "$user" "$password"
    printf 'user %s\ntopic readwrite lamp/#\ntopic readwrite door\n' "$user" >"$run/acl"
    # Started as root, mosquitto would change to its own user, who may not
    # read the test's folder (a checkout in an owner-only home): it stays
    # the user running the test.
    cat >"$run/mosquitto.conf" <<CONF
user $(id -un)
listener 1883 127.0.0.1
allow_anonymous false
password_file $run/passwd
acl_file $run/acl
persistence false
log_dest stderr
log_type all
CONF
    "$mosquitto" -c "$run/mosquitto.conf" >"$run/broker.log" 2>&1 &
    peers+=($!)
    started "$run/broker.log" "running" "mosquitto"
    ;;
  aedes)
    node "$work/aedes/broker.mjs" 1883 "$user" "$password" >"$run/broker.log" 2>&1 &
    peers+=($!)
    started "$run/broker.log" "^listening on" "aedes"
    ;;
  *) fail "unknown broker $kind" ;;
esac

# Adding: the password is asked for, the broker saved owner-only.
out=$(printf '%s\n' "$password" | "$server" mqtt add -dir "$state" -host mqtt://127.0.0.1 -user "$user" -name "Home broker" 2>&1) ||
  fail "mqtt add: $out"
id=$(sed -n 's/^broker password: saved Home broker as broker \([0-9a-f]\{12\}\); add its things with mqtt add-thing -broker [0-9a-f]*$/\1/p' <<<"$out")
[ -n "$id" ] || fail "mqtt add printed: $out"
out=$("$server" mqtt add-thing -dir "$state" -broker "$id" -name Lamp -type switch -get lamp/state -set lamp/set -on ON -off OFF 2>&1) ||
  fail "mqtt add-thing: $out"
[ "$out" = "saved Lamp (switch); restart the helper to bring it into Home" ] || fail "mqtt add-thing printed: $out"
out=$("$server" mqtt add-thing -dir "$state" -broker 127.0.0.1:1883 -name Door -type contact -get door 2>&1) ||
  fail "mqtt add-thing: $out"
saved_whole "$state/bridge/accounts.json"
out=$("$server" mqtt list -dir "$state" 2>&1) || fail "mqtt list: $out"
grep -q "^Home broker  127.0.0.1:1883  broker $id\$" <<<"$out" || fail "mqtt list printed: $out"
grep -q '^  Lamp (switch)  get "lamp/state"  set "lamp/set"  mqtt:'"$id"':[0-9a-f]\{12\}$' <<<"$out" ||
  fail "mqtt list printed: $out"

mosquitto_sub -h 127.0.0.1 -p 1883 -u "$user" -P "$password" -t lamp/set -v >"$run/sub.log" 2>&1 &
peers+=($!)
pair_bridge "$port" "2 devices" mqtt.js
(cd "$work" && node mqtt.js drive "$port" "$run/main.json" 1883 "$user" "$password" "$run/sub.log") || fail "mqtt.js drive"
stop_server
echo done
