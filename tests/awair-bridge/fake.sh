# The home network of the Awair end-to-end tests, sourced by their scripts
# after peers.sh. awair_lan RUN, run in the test's namespace: home_lan with
# the monitor at 192.0.2.2; then, in the second namespace, the fake monitor
# (internal/drivers/awair/testing/fake_awair.py) on 192.0.2.2:80, its output
# in RUN/fake.log and its process id in peers. It waits until it serves.
awair_lan() {
  local dir="$1" root
  home_lan 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/awair/testing/fake_awair.py" 192.0.2.2 80
  started "$dir/fake.log" "^listening on" "the fake Awair monitor"
}
