# The home network of the Sonos end-to-end tests, sourced by their scripts
# after peers.sh. sonos_lan RUN, run in the test's namespace: home_lan with
# three players' addresses on the one far end, 192.0.2.2 (Kitchen),
# 192.0.2.3 (Lounge) and 192.0.2.4 (Den, not yet in the household); then, in
# the second namespace, the fake household (internal/drivers/sonos/testing/
# fake_sonos.py) serving each on port 1400, its output in RUN/fake.log and
# its process id in peers (stop_all ends it). It waits until the fake serves.
sonos_lan() {
  local dir="$1" root
  home_lan 192.0.2.2 192.0.2.3 192.0.2.4
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/sonos/testing/fake_sonos.py" \
    192.0.2.2:Kitchen 192.0.2.3:Lounge 192.0.2.4:Den
  started "$dir/fake.log" "^listening on" "the fake household"
}
