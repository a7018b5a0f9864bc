#!/usr/bin/env bash
# The settings pages end to end: in headless Chromium the first-run wizard
# and the settings page write config.json, which the next start applies,
# while an option given on the command line stays locked; and the update card
# against a fake update server. Everything runs in private network and mount
# namespaces: the build's download host resolves to the loopback there, and a
# certificate made for the test is the only one trusted.
#
#   settings.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, openssl or namespaces are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_browser
  if ! command -v openssl >/dev/null || ! unshare -n -m true 2>/dev/null; then
    echo "skipped: needs openssl and a mount namespace" >&2
    exit 77
  fi
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/settings.mjs"
  netns_enter -m "$chrome"
fi

chrome=$4
# Nothing mounted here reaches the rest of the machine.
mount --make-rprivate /
netns_run "$work/run"
# settings.mjs starts the server itself, its output beside the state folder.
log="$state.log"
tls="$run/tls"

# The update check's address, from the check's own failure without a network.
url=$("$server" update -check 2>&1 | grep -o 'https://[^" ]*/VERSION.txt' | head -n 1 || true)
if [ -z "$url" ]; then
  echo "the update check named no address:" >&2
  "$server" update -check >&2 || true
  exit 1
fi
host=${url#https://}
host=${host%%/*}
name=${host%:*}

mkdir "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$name" \
  -addext "subjectAltName=DNS:$name" -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$name" >"$tls/hosts"
mount --bind "$tls/hosts" /etc/hosts
for bundle in /etc/ssl/certs/ca-certificates.crt /etc/pki/tls/certs/ca-bundle.crt; do
  if [ -f "$bundle" ]; then mount --bind "$tls/cert.pem" "$bundle"; fi
done

node "$work/settings.mjs" "$server" "$state" 18750 "$chrome" "$url" "$tls/cert.pem" "$tls/key.pem" ||
  fail "the settings script failed"
