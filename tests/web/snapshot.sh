#!/usr/bin/env bash
# The snapshot pages end to end with curl: brivanta-server in a private
# network namespace, signed in through first-run setup with the code
# `ui code` prints; a snapshot downloads, a changed copy uploads with
# curl -F and is staged, a second upload is refused while it waits, the
# restore is cancelled and staged again, and the next start applies it.
#
#   snapshot.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where curl or network namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools curl
  need_netns
  netns_enter
fi
netns_run "$work/run"
port=18752
base=http://127.0.0.1:$port
jar=$run/cookies
start() {
  web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
}
trap web_stop EXIT

has() { # has WHAT FILE TEXT
  if grep -qF -- "$3" "$2"; then
    echo "ok   $1"
  else
    echo "FAIL $1: no '$3' in $2" >&2
    fail=1
  fi
}
# post PATH OUT ARGS...: the status of a signed-in POST, its body in OUT
post() {
  local path=$1 out=$2
  shift 2
  web -o "$out" -w '%{http_code}' -X POST "$@" "$base$path"
}
password="correct horse battery"

start
code=$(ui_code "$server" "$state")
check "ui code prints a code" "$([ -n "$code" ] && echo yes)" "yes"
check "first-run setup" "$(first_run "$base" "$jar" "$code" "$password")" "303"
check "the snapshot page" "$(curl -s -b "$jar" -o "$run/page.html" -w '%{http_code}' "$base/snapshot")" "200"
has "it offers the download" "$run/page.html" "Download the snapshot"

status=$(curl -s -b "$jar" -D "$run/head.txt" -o "$run/snap.json" -w '%{http_code}' -X POST "$base/snapshot/download")
check "download" "$status" "200"
disposition=$(tr -d '\r' <"$run/head.txt" | sed -n 's/^content-disposition: //Ip')
if [[ "$disposition" =~ ^attachment\;\ filename=\"brivanta-helper(-[a-z0-9-]+)?-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\.json\"$ ]]; then
  echo "ok   the download's file name"
else
  echo "FAIL the download's file name: $disposition" >&2
  fail=1
fi
has "the download is a helper snapshot" "$run/snap.json" '"format": "brivanta-helper-snapshot"'
has "the download holds setup.json" "$run/snap.json" '"setup.json": "'
check "the download ends with a line feed" "$(tail -c 1 "$run/snap.json" | od -An -c | tr -d ' ')" '\n'

# A copy with one more file, to see the restore arrive.
marker='{"restored":true}'
sed "s|^  \"files\": {\$|  \"files\": {\n    \"marker.json\": \"$(printf '%s' "$marker" | base64)\",|" \
  "$run/snap.json" >"$run/changed.json"
has "the copy has the marker" "$run/changed.json" '"marker.json"'

check "upload" "$(post /snapshot/restore "$run/up.html" -F "file=@$run/changed.json;type=application/json")" "200"
has "the upload is staged" "$run/up.html" "The snapshot is ready. It takes effect when the helper restarts."
has "the page shows what waits" "$run/up.html" "Ready to restore"
check "a restore folder waits" "$([ -d "$state/restore" ] && echo yes)" "yes"
check "a second upload" "$(post /snapshot/restore "$run/again.html" -F "file=@$run/snap.json")" "400"
has "a second upload is refused" "$run/again.html" "Nothing changed: a restore already waits; cancel it before choosing another."
check "a file that isn't a snapshot" "$(post /snapshot/restore "$run/bad.html" -F "file=@$run/page.html")" "400"
has "a file that isn't a snapshot is refused" "$run/bad.html" "Nothing changed: "
# Over 30 MiB: refused from its header, before the body is read, on the page.
head -c $((31 * 1024 * 1024)) /dev/zero >"$run/big.json"
check "an upload over 30 MiB" "$(post /snapshot/restore "$run/big.html" -F "file=@$run/big.json")" "400"
has "an upload over 30 MiB is refused on the page" "$run/big.html" "That file is too big for a snapshot, or didn"
has "the refusal is the snapshot page" "$run/big.html" "Restore a snapshot"
check "an upload over 30 MiB from the page's scripts" \
  "$(post /snapshot/restore "$run/big-htmx.html" -H "HX-Request: true" -F "file=@$run/big.json")" "200"
has "the page's scripts get the page" "$run/big-htmx.html" "That file is too big for a snapshot, or didn"
rm -f "$run/big.json"

check "cancel" "$(post /snapshot/cancel "$run/cancel.html")" "200"
has "the restore is off" "$run/cancel.html" "The restore is off; nothing changed."
check "nothing waits after cancel" "$([ -e "$state/restore" ] && echo yes || echo no)" "no"
check "upload again" "$(post /snapshot/restore "$run/up2.html" -F "file=@$run/changed.json")" "200"

web_stop
check "no marker before the next start" "$([ -e "$state/marker.json" ] && echo yes || echo no)" "no"
start
has "the next start applies the restore" "$log" "snapshot restored:"
check "the restored marker" "$(cat "$state/marker.json" 2>/dev/null)" "$marker"
check "the old files are kept" "$([ -d "$state/before-restore" ] && echo yes)" "yes"
rm -f "$jar"
check "sign in again" "$(post /login "$run/login.html" --data-urlencode "password=$password" \
  --data-urlencode "next=/snapshot")" "303"
curl -s -b "$jar" -o "$run/after.html" "$base/snapshot"
has "the page names before-restore" "$run/after.html" "before-restore"
if grep -qF "Waiting" "$run/after.html"; then
  echo "FAIL a restore still waits after the start" >&2
  fail=1
fi
has "the log names the staging" "$log" "ui: restore of a snapshot from"
has "the log names the cancel" "$log" "ui: staged restore dropped from 127.0.0.1"
if [ "$fail" -ne 0 ]; then
  echo "--- server log" >&2
  tail -n 40 "$log" >&2
fi
exit $fail
