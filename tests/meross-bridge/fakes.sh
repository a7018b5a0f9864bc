# The fakes of the Meross end-to-end scripts, sourced after peers.sh (or
# web.sh) once run_dir and home_lan 192.0.2.2 have run.

# meross_fakes: a certificate authority of this run and the cloud's
# certificate from it; the fake cloud on 127.0.0.1:8443 (account
# me@example.com, password "plug pass 7") and the fake strip on 192.0.2.2:80
# in the second namespace, both signing with the key acct-key-e2e; waits
# until both serve and exports the settings that point brivanta-server at
# the cloud.
meross_fakes() {
  local root fake ca secret=Qm7pXz2kVtR9sB4n
  root=$(cd "$here/../.." && pwd)
  fake="$root/internal/drivers/meross/testing/fake_meross.py"
  ca="$run/ca"
  mkdir -p "$ca"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=meross-test-ca \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null || fail "openssl: the test CA"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -keyout "$ca/cloud.key" -out "$ca/cloud.csr" 2>/dev/null || fail "openssl: the cloud's request"
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$ca/ext"
  openssl x509 -req -in "$ca/cloud.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
    -extfile "$ca/ext" -out "$ca/cloud.pem" 2>/dev/null || fail "openssl: the cloud's certificate"

  /usr/bin/python3 "$fake" cloud 127.0.0.1 8443 "$ca/cloud.pem" "$ca/cloud.key" "$secret" me@example.com \
    "plug pass 7" acct-key-e2e >"$run/cloud.log" 2>&1 &
  peers+=($!)
  serve_there "$run/plug.log" /usr/bin/python3 "$fake" plug 192.0.2.2 80 acct-key-e2e
  started "$run/cloud.log" "^listening on" "the fake cloud"
  started "$run/plug.log" "^listening on" "the fake strip"
  export BRIVANTA_MEROSS_APP_SECRET=$secret BRIVANTA_MEROSS_CLOUD=127.0.0.1:8443 BRIVANTA_MEROSS_ROOTS="$ca/ca.pem"
}
