#!/usr/bin/env bash
# The LG TV card end to end: the fake LG TV (tests/lgtv-ssap/tv.js: SSAP
# over TLS on 3001 and plain on 3000, its certificate made by openssl, the
# pairing prompt) at 192.0.2.2 in a second network namespace, taking its
# commands from a pipe. A helper started without LG's manifest settings
# says on the card what is missing and dials nothing; one started with
# them refuses a host name, a malformed MAC address and a declined prompt
# without saving anything, then pairs and saves the TV with its key and
# its certificate's pin, and shows its status.
#
#   lgwebos.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  need_browser
  install_pinned "$here/../lgtv-ssap" "$work/lgtv" ws "$here/../lgtv-ssap/tv.js"
  card_enter lgwebos.mjs
fi

chrome=$4
port=18802
tv=$work/tv
trap stop_all EXIT
home_lan 192.0.2.2
rm -rf "$tv"
mkdir -p "$tv"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=lgwebostv -keyout "$tv/tv-key.pem" \
  -out "$tv/tv.pem" >/dev/null 2>&1 || fail "openssl req"
# lgwebos.mjs writes the fake's commands into the pipe and reads its record;
# held open here, the pipe never ends while the test runs.
mkfifo "$tv/in"
exec 3<>"$tv/in"
nsenter -t "$other" -n node "$work/lgtv/tv.js" --cert "$tv/tv.pem" --key "$tv/tv-key.pem" --host 192.0.2.2 \
  --tls-port 3001 --plain-port 3000 --stay <"$tv/in" >"$tv/tv.log" 2>&1 &
peers+=($!)
started "$tv/tv.log" '"plain":3000' "the fake LG TV"
LGTV_PIN=$(openssl x509 -in "$tv/tv.pem" -outform der | sha256sum | cut -c1-64)
export LGTV_IN="$tv/in" LGTV_LOG="$tv/tv.log" LGTV_PIN

# Without the settings (lgwebos.mjs reads them too, and expects the card to
# name them), nothing reaches the TV and nothing is saved.
unset BRIVANTA_LGWEBOS_SERIAL BRIVANTA_LGWEBOS_SIGNATURE
run_dir "$work/bare"
mkdir -p "$state/bridge"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/lgwebos.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" ||
  fail "lgwebos.mjs without the manifest settings"
stop_server
! grep -q '"event":"connect"' "$tv/tv.log" || fail "the TV was dialled without the settings: $(cat "$tv/tv.log")"

export BRIVANTA_LGWEBOS_SERIAL=2f930e2d2cfe083771f68e4fe7bb07 BRIVANTA_LGWEBOS_SIGNATURE=c2lnbmF0dXJl.dGVzdA==
run_dir "$work/run"
card_test lgwebos.mjs "$port" "LG TV"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
