# The home network of the Elgato end-to-end tests, sourced by their scripts
# after peers.sh. elgato_lan RUN, run in the test's namespace: home_lan with
# the light at 192.0.2.2 and multicast routed, so a browse on the default
# interface goes there; then, in the second namespace, the fake light
# (internal/drivers/elgato/testing/fake_elgato.py) on 192.0.2.2:9123 and its
# _elg._tcp announcement by python3-zeroconf, their output in RUN/fake.log
# and RUN/mdns.log and their process ids in peers (stop_all ends them). It
# waits until both serve.
elgato_lan() {
  local dir="$1" root
  home_lan -m 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/elgato/testing/fake_elgato.py" 192.0.2.2
  serve_there "$dir/mdns.log" /usr/bin/python3 "$root/tandrel/mdns/testdata/zeroconf_peer.py" publish 192.0.2.2 \
    "Elgato Key Light 2345" _elg._tcp.local. 9123 elgato-key-light-2345.local. mf=Elgato id=3C:6A:9D:12:34:56 md="Elgato Key Light 20GAK9901"
  started "$dir/fake.log" "^listening on" "the fake Elgato light"
  started "$dir/mdns.log" ready "the announcement"
}
