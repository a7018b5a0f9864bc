# The home network of the Dyson end-to-end tests, sourced by their scripts
# after peers.sh. A Dyson fan runs its own MQTT broker; here mosquitto is
# that broker, on 192.0.2.2 in the second namespace of home_lan, and the
# fake fan (internal/drivers/dyson/testing/fake_fan.py) answers the
# requests on its far side.
#
# The fan's sticker: Wi-Fi name $dyson_ssid, password $dyson_wifi. The
# broker lets in the user $dyson_serial with the hash of that password
# (what the program sends), and $dyson_watch_user (the fake and the test's
# mosquitto_sub) with $dyson_watch_password; its ACL gives both the fan's
# topics and nothing else. Any other login gets CONNACK 5.
dyson_serial=NN2-EU-HEA0000A
dyson_product=438
dyson_ssid=DYSON-$dyson_serial-$dyson_product
dyson_wifi='sticker pass 7'
dyson_watch_user=watch
dyson_watch_password=watch-pw-3
dyson_host=192.0.2.2

# dyson_need: skips the test (exit 77) without mosquitto and its clients,
# openssl or Debian's python3.
dyson_need() {
  local tool
  for tool in mosquitto_pub mosquitto_sub mosquitto_passwd openssl /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/deps.sh installs it)" >&2; exit 77; }
  done
  if ! command -v mosquitto >/dev/null && [ ! -x /usr/sbin/mosquitto ]; then
    echo "skipped: mosquitto is not installed (scripts/deps.sh installs it)" >&2
    exit 77
  fi
}

# dyson_hash TEXT: the MQTT password of a Wi-Fi password, base64 of its
# SHA-512, worked out apart from the program.
dyson_hash() {
  printf %s "$1" | openssl dgst -sha512 -binary | base64 -w0
}

# dyson_lan RUN: home_lan with the fan's address; then, there, mosquitto
# (its output in RUN/broker.log) and the fake fan (RUN/fake.log), both in
# peers; it waits until the fake's subscription is granted.
dyson_lan() {
  local dir="$1" root mosquitto
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  home_lan "$dyson_host"
  # Owner-only, as a checkout in a private home folder leaves every folder
  # below it: mosquitto stays the user running the test, who can read here.
  chmod 700 "$dir"
  mosquitto_passwd -b -c "$dir/passwd" "$dyson_serial" "$(dyson_hash "$dyson_wifi")"
  mosquitto_passwd -b "$dir/passwd" "$dyson_watch_user" "$dyson_watch_password"
  printf 'user %s\ntopic readwrite %s/%s/#\nuser %s\ntopic readwrite %s/%s/#\n' \
    "$dyson_serial" "$dyson_product" "$dyson_serial" "$dyson_watch_user" "$dyson_product" "$dyson_serial" >"$dir/acl"
  cat >"$dir/mosquitto.conf" <<CONF
user $(id -un)
listener 1883 $dyson_host
allow_anonymous false
password_file $dir/passwd
acl_file $dir/acl
persistence false
log_dest stderr
log_type all
CONF
  serve_there "$dir/broker.log" "$mosquitto" -c "$dir/mosquitto.conf"
  started "$dir/broker.log" "running" "mosquitto"
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/dyson/testing/fake_fan.py" \
    "$dyson_host" 1883 "$dyson_watch_user" "$dyson_watch_password" "$dyson_product" "$dyson_serial"
  started "$dir/fake.log" "^listening on" "the fake Dyson fan"
}
