# The home network of the Midea end-to-end tests, sourced by their scripts
# after peers.sh. midea_lan RUN, run in the test's namespace: home_lan with
# the unit at 192.0.2.2 and a default route over the pair, which the
# limited broadcast of discovery follows; then, in the second namespace,
# the fake unit (internal/drivers/midea/testing/fake_midea.py, ID 123456)
# on 192.0.2.2, its output in RUN/fake.log and its process id in fake (and
# in peers, which stop_all ends). It waits until it serves.
midea_lan() {
  local dir="$1" root
  home_lan 192.0.2.2
  ip route add default dev va
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/midea/testing/fake_midea.py" 192.0.2.2 123456
  fake=${peers[-1]}
  started "$dir/fake.log" "^listening on" "the fake Midea unit"
}
