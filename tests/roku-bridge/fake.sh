# The home network of the Roku end-to-end tests, sourced by their scripts
# after peers.sh. roku_lan RUN, run in the test's namespace: home_lan with
# the Roku at 192.0.2.2 and multicast routed, so an SSDP search on the
# default route goes there; then, in the second namespace, the fake Roku TV
# (internal/drivers/roku/testing/fake_roku.py) serving ECP on
# 192.0.2.2:8060 and answering searches on 239.255.255.250:1900, its output
# in RUN/fake.log and its process id in peers (stop_all ends it). It waits
# until the fake serves.
roku_lan() {
  local dir="$1" root
  home_lan -m 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/roku/testing/fake_roku.py" 192.0.2.2
  started "$dir/fake.log" "^listening on" "the fake Roku"
}
