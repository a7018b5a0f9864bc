# The home network of the Denon end-to-end tests, sourced by their scripts
# after peers.sh. denon_lan RUN, run in the test's namespace: home_lan with
# the receiver at 192.0.2.2; then, in the second namespace, the fake
# receiver (internal/drivers/denon/testing/fake_denon.py) with its control
# port on 192.0.2.2:23 and its goform pages on 192.0.2.2:80, its output in
# RUN/fake.log and its process id in peers (stop_all ends it). It waits
# until the fake serves.
denon_lan() {
  local dir="$1" root
  home_lan 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/denon/testing/fake_denon.py" 192.0.2.2
  started "$dir/fake.log" "^listening on" "the fake receiver"
}
