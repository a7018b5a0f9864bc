# The fake cloud of the Moen Flo end-to-end scripts, sourced after peers.sh
# (or web.sh) once run_dir has run.

# flo_cloud: a certificate authority of this run and the cloud's
# certificate from it (for 127.0.0.1, .2 and .3); the fake cloud on port
# 8443 of this namespace; waits until it serves and exports the settings
# that point brivanta-server at it.
flo_cloud() {
  local root ca
  root=$(cd "$here/../.." && pwd)
  ca="$run/ca"
  mkdir -p "$ca"
  ip link set lo up
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=flo-test-ca \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null || fail "openssl: the test CA"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -keyout "$ca/cloud.key" -out "$ca/cloud.csr" 2>/dev/null || fail "openssl: the cloud's request"
  printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3\nbasicConstraints=CA:FALSE\n' >"$ca/ext"
  openssl x509 -req -in "$ca/cloud.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
    -extfile "$ca/ext" -out "$ca/cloud.pem" 2>/dev/null || fail "openssl: the cloud's certificate"
  /usr/bin/python3 "$root/internal/drivers/flo/testing/fake_flo.py" 8443 "$ca/cloud.pem" "$ca/cloud.key" \
    >"$run/cloud.log" 2>&1 &
  peers+=($!)
  started "$run/cloud.log" "^listening on" "the fake cloud"
  export BRIVANTA_FLO_API=127.0.0.1:8443 BRIVANTA_FLO_LOGIN=127.0.0.2:8443 BRIVANTA_FLO_TOKEN_HOST=127.0.0.3:8443 \
    BRIVANTA_FLO_ORIGIN=https://app.flo.test BRIVANTA_FLO_CLIENT_ID=0123456789abcdefghijklmnop \
    BRIVANTA_FLO_ROOTS="$ca/ca.pem"
}
