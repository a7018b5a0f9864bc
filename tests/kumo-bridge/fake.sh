# The home network of the Kumo end-to-end tests, sourced by their scripts
# after peers.sh. kumo_lan RUN, run in the test's namespace: a test CA and
# a certificate for 192.0.2.3 made in RUN; home_lan with the unit at
# 192.0.2.2 and the cloud at 192.0.2.3; the fake cloud and unit
# (internal/drivers/kumo/testing/fake_kumo.py) in the second namespace, its
# output in RUN/fake.log; and the program's Kumo settings exported to reach
# them with the test key. It waits until the fakes serve.
kumo_test_key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
kumo_lan() {
  local dir="$1" root
  test_ca "$dir" Kumo 192.0.2.3
  home_lan 192.0.2.2 192.0.2.3
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  serve_there "$dir/fake.log" /usr/bin/python3 "$root/internal/drivers/kumo/testing/fake_kumo.py" \
    192.0.2.3 "$dir/cloud.pem" "$dir/cloud.key" 192.0.2.2 "$kumo_test_key"
  started "$dir/fake.log" "^listening" "the fake Kumo Cloud and unit"
  export BRIVANTA_KUMO_CLOUD=192.0.2.3 BRIVANTA_KUMO_ORIGIN=https://app.kumo.test \
    BRIVANTA_KUMO_KEY="$kumo_test_key" BRIVANTA_KUMO_ROOTS="$dir/ca.pem"
}
