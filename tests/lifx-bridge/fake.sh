# The home network of the LIFX end-to-end tests, sourced by their scripts
# after peers.sh. lifx_lan RUN, run in the test's namespace: home_lan with
# the bulb at 192.0.2.2 and a default route over the pair, which the limited
# broadcast of discovery follows; then, in the second namespace, the fake
# bulb (internal/drivers/lifx/testing/fake_lifx.py) on UDP 56700 of every
# address there, with its side door on 192.0.2.2:8080, its output in
# RUN/fake.log and its process id in peers (stop_all ends it). It waits
# until the fake serves.
lifx_lan() {
  local dir="$1" root
  home_lan 192.0.2.2
  ip route add default dev va
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/lifx/testing/fake_lifx.py" 0.0.0.0 192.0.2.2 8080
  started "$dir/fake.log" "^listening on" "the fake LIFX bulb"
}
