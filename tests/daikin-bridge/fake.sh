# The home network of the Daikin end-to-end tests, sourced by their scripts
# after peers.sh. daikin_lan RUN, run in the test's namespace: home_lan with
# the adapter at 192.0.2.2 and a default route over the pair, which the
# limited broadcast of discovery follows; then, in the second namespace,
# the fake adapter (internal/drivers/daikin/testing/fake_daikin.py) on
# 192.0.2.2:80 and UDP 30050, its output in RUN/fake.log and its process id
# in fake (and in peers, which stop_all ends). It waits until it serves.
daikin_lan() {
  local dir="$1" root
  home_lan 192.0.2.2
  ip route add default dev va
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/daikin/testing/fake_daikin.py" 192.0.2.2 80
  fake=${peers[-1]}
  started "$dir/fake.log" "^listening on" "the fake Daikin adapter"
}
