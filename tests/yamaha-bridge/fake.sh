# The home network of the Yamaha end-to-end tests, sourced by their scripts
# after peers.sh. yamaha_lan RUN, run in the test's namespace: home_lan with
# the receiver at 192.0.2.2 and multicast routed, so an SSDP search on the
# default route goes there; then, in the second namespace, the fake
# MusicCast receiver (internal/drivers/yamaha/testing/fake_yamaha.py)
# serving Extended Control on 192.0.2.2:80 and answering searches on
# 239.255.255.250:1900, its output in RUN/fake.log and its process id in
# peers (stop_all ends it). It waits until the fake serves.
yamaha_lan() {
  local dir="$1" root
  home_lan -m 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/yamaha/testing/fake_yamaha.py" 192.0.2.2
  started "$dir/fake.log" "^listening on" "the fake receiver"
}
