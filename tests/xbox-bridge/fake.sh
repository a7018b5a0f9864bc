# The home network of the Xbox end-to-end tests, sourced by their scripts
# after peers.sh. xbox_lan RUN, run in the test's namespace: home_lan with
# the console at 192.0.2.2; then, in the second namespace, the fake console
# (internal/drivers/xbox/testing/fake_xbox.py) on UDP 192.0.2.2:5050, its
# output in RUN/fake.log and its process id in peers (stop_all ends it). It
# waits until the fake serves.
xbox_lan() {
  local dir="$1" root
  home_lan 192.0.2.2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/xbox/testing/fake_xbox.py" 192.0.2.2
  started "$dir/fake.log" "^listening on" "the fake console"
}
