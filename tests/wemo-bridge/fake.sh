# The home network of the Wemo end-to-end tests, sourced by their scripts
# after peers.sh. wemo_lan RUN, run in the test's namespace: the loopback
# up, va (192.0.2.1) here and vb (192.0.2.2) in a second namespace
# (netns_other; its process id in other), multicast routed over the pair on
# both sides, so an SSDP search on the default route goes there; then, in
# the second namespace, the fake Wemo light switch (internal/drivers/wemo/
# testing/fake_wemo.py) serving on 192.0.2.2:49153 and answering searches
# on 239.255.255.250:1900, its output in RUN/fake.log and its process id in
# wemo (an EXIT trap should kill both). It waits until the fake serves. The
# Wemo lives apart because unicast between two ends of one namespace goes
# over the loopback.
wemo_lan() {
  local dir="$1" root
  ip link set lo up
  netns_other va vb
  ip addr add 192.0.2.1/24 dev va
  ip link set va up
  ip route add 224.0.0.0/4 dev va
  nsenter -t "$other" -n sh -c 'ip addr add 192.0.2.2/24 dev vb; ip link set vb up; ip route add 224.0.0.0/4 dev vb'
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  nsenter -t "$other" -n /usr/bin/python3 "$root/internal/drivers/wemo/testing/fake_wemo.py" 192.0.2.2 49153 \
    >"$dir/fake.log" 2>&1 &
  wemo=$!
  # It starts in a second or two; a busy machine may need many more.
  for _ in $(seq 300); do
    grep -q "^listening on" "$dir/fake.log" && break
    sleep 0.1
  done
  grep -q "^listening on" "$dir/fake.log" || { cat "$dir/fake.log" >&2; fail "the fake Wemo did not start"; }
}
