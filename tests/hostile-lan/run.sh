#!/usr/bin/env bash
# The web port against a hostile LAN: brivanta-server in a private network
# namespace, signed in through first-run setup, then load.py's silent
# clients, slow bodies and unauthenticated uploads from seven addresses of
# the namespace while a signed-in page is asked for every 5 s. It checks
# that every signed-in request is answered within 3 s, that the server's
# descriptors and threads stay bounded under the load, and that its memory
# comes back after it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where curl, python3 or network namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools curl python3
  need_netns
  netns_enter
fi
netns_run "$work/run"
for a in 10 11 12 13 14 20 30; do
  ip addr add "192.0.2.$a/24" dev va
done
port=18753
base=http://127.0.0.1:$port
jar=$run/cookies
trap web_stop EXIT
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"

password="correct horse battery"
code=$(ui_code "$server" "$state")
check "ui code prints a code" "$([ -n "$code" ] && echo yes)" "yes"
check "first-run setup" "$(first_run "$base" "$jar" "$code" "$password")" "303"
check "signed in before the load" "$(curl -s -b "$jar" -o /dev/null -w '%{http_code}' "$base/settings")" "200"
# The cookies of the jar (tab-separated, name and value last) as a header.
cookie=$(awk -F'\t' 'NF >= 7 { printf "%s%s=%s", sep, $6, $7; sep = "; " }' "$jar")

if ! python3 "$here/load.py" --pid "$pid" --port "$port" --cookie "$cookie"; then
  fail=1
fi
check "the server still answers after the load" "$(curl -s "$base/healthz")" "ok"
if [ "$fail" != 0 ]; then
  echo "--- server log (last lines)" >&2
  tail -n 40 "$log" >&2
fi
exit "$fail"
