# The home network of the WLED end-to-end tests, sourced by their scripts
# after peers.sh. wled_lan RUN, run in the test's namespace: home_lan with
# the controller at 192.0.2.2 and multicast routed, so a browse on the
# default interface goes there; then, in the second namespace, the fake
# controller (internal/drivers/wled/testing/fake_wled.py) on 192.0.2.2:80
# and its _wled._tcp announcement by python3-zeroconf, their output in
# RUN/fake.log and RUN/mdns.log and their process ids in peers (stop_all
# ends them). It waits until both serve.
wled_lan() {
  local dir="$1" root
  home_lan -m 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/wled/testing/fake_wled.py" 192.0.2.2 80
  serve_there "$dir/mdns.log" /usr/bin/python3 "$root/tandrel/mdns/testdata/zeroconf_peer.py" publish 192.0.2.2 \
    "wled-a1b2c3" _wled._tcp.local. 80 wled-a1b2c3.local. mac=a1b2c3d4e5f6
  started "$dir/fake.log" "^listening on" "the fake WLED"
  started "$dir/mdns.log" ready "the announcement"
}
