# The home network of the WLED end-to-end tests, sourced by their scripts
# after peers.sh. wled_lan RUN, run in the test's namespace: the loopback
# up, va (192.0.2.1) here and vb (192.0.2.2) in a second namespace
# (netns_other; its process id in other), multicast routed over the pair on
# both sides, so a browse on the default interface goes there; then, in the
# second namespace, the fake controller (internal/drivers/wled/testing/
# fake_wled.py) on 192.0.2.2:80 and its _wled._tcp announcement by
# python3-zeroconf, their output in RUN/fake.log and RUN/mdns.log and their
# process ids in wled and announce (an EXIT trap should kill the three). It
# waits until both serve. The controller lives apart because unicast
# between two ends of one namespace goes over the loopback.
wled_lan() {
  local dir="$1" root
  ip link set lo up
  netns_other va vb
  ip addr add 192.0.2.1/24 dev va
  ip link set va up
  ip route add 224.0.0.0/4 dev va
  nsenter -t "$other" -n sh -c 'ip addr add 192.0.2.2/24 dev vb; ip link set vb up; ip route add 224.0.0.0/4 dev vb'
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  nsenter -t "$other" -n /usr/bin/python3 "$root/internal/drivers/wled/testing/fake_wled.py" 192.0.2.2 80 \
    >"$dir/fake.log" 2>&1 &
  wled=$!
  nsenter -t "$other" -n /usr/bin/python3 "$root/tandrel/mdns/testdata/zeroconf_peer.py" publish 192.0.2.2 \
    "wled-a1b2c3" _wled._tcp.local. 80 wled-a1b2c3.local. mac=a1b2c3d4e5f6 >"$dir/mdns.log" 2>&1 &
  announce=$!
  # Both start in a second or two; a busy machine may need many more.
  for _ in $(seq 300); do
    grep -q "^listening on" "$dir/fake.log" && grep -q ready "$dir/mdns.log" && break
    sleep 0.1
  done
  grep -q "^listening on" "$dir/fake.log" || { cat "$dir/fake.log" >&2; fail "the fake WLED did not start"; }
  grep -q ready "$dir/mdns.log" || { cat "$dir/mdns.log" >&2; fail "the announcement did not start"; }
}
