# Sourced by the Enphase tests: what the fakes need, and (after home_lan)
# the fake gateway and cloud.

# enphase_need: skips the test (exit 77) without Debian's python3 or openssl.
enphase_need() {
  local tool
  for tool in /usr/bin/python3 openssl; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed" >&2
      exit 77
    fi
  done
}
#
# enphase_certs NAME [SAN]: a fresh self-signed certificate and key in $run.
enphase_certs() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=$1" \
    ${2:+-addext "subjectAltName=$2"} -keyout "$run/$1.key" -out "$run/$1.pem" 2>/dev/null || fail "openssl req $1"
}

# enphase_fakes: the gateway (HTTPS on 443, showing $run/envoy.pem) and the
# Enlighten cloud (HTTPS on 8443, $run/cloud.pem) at 192.0.2.30 in the second
# namespace, their output in $run/fake.log, and the program's settings that
# reach the cloud and trust its certificate and nothing else. The gateway's
# certificate is trusted only through the pin taken when it is added.
enphase_fakes() {
  [ -f "$run/envoy.pem" ] || enphase_certs envoy
  [ -f "$run/cloud.pem" ] || enphase_certs cloud IP:192.0.2.30
  serve_there "$run/fake.log" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../internal/drivers/enphase/testing/fake_enphase.py" \
    0.0.0.0:443 "$run/envoy.pem" "$run/envoy.key" 0.0.0.0:8443 "$run/cloud.pem" "$run/cloud.key"
  started "$run/fake.log" "^listening" "the fake gateway"
  export BRIVANTA_ENPHASE_LOGIN_URL=https://192.0.2.30:8443/login/login.json
  export BRIVANTA_ENPHASE_TOKEN_URL=https://192.0.2.30:8443/tokens
  export BRIVANTA_ENPHASE_ROOTS="$run/cloud.pem"
}
