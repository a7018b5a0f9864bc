#!/usr/bin/env bash
# The checks of run.sh, inside a fresh network namespace.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
netns_run "$work/run"

trap web_stop EXIT
web_start "$server" "$state" "$log" 8750 -iface va
web_logged "$log" "web page on port 8750: the first visit asks for a one-time code; $server ui code -dir $state prints it"

status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
header() { # header NAME ARGS...: that header's value of the answer
  local name=$1
  shift
  curl -s -D - -o /dev/null "$@" | tr -d '\r' | sed -n "s/^$name: //Ip" | head -1
}
base=http://127.0.0.1:8750
tls=https://127.0.0.1:8750

check "healthz over HTTP" "$(curl -s $base/healthz)" "ok"
check "healthz over HTTPS" "$(curl -sk $tls/healthz)" "ok"
check "health version header" "$(header Brivanta-Helper-Version $base/healthz)" "$("$server" -version)"
for url in $base/healthz $tls/nothing $base/settings; do
  check "CSP on $url" "$(header Content-Security-Policy -k "$url")" \
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"
  check "nosniff on $url" "$(header X-Content-Type-Options -k "$url")" "nosniff"
  check "referrer rule on $url" "$(header Referrer-Policy -k "$url")" "same-origin"
  check "no-store on $url" "$(header Cache-Control -k "$url")" "no-store"
done
check "static files are cached an hour" "$(header Cache-Control $base/static/app.css)" "max-age=3600"
check "htmx is served" "$(status $base/static/htmx.min.js)" "200"
check "cross-site POST" "$(status -X POST -H 'Sec-Fetch-Site: cross-site' $base/login)" "403"
check "POST from another origin" "$(status -X POST -H 'Origin: http://evil.example' $base/login)" "403"
check "unknown path" "$(status $base/nothing)" "404"
check "wrong method" "$(status -X DELETE $base/healthz)" "405"
check "first run leads to setup" "$(header Location $base/settings)" "/setup"
# A client that waits to be asked for its body is answered from the header
# when it may not send one: never asked, it uploads nothing.
check "an upload without a session sends no body" \
  "$(head -c 31000000 /dev/zero | curl -s -o /dev/null -w '%{http_code} %{size_upload}' -H 'Expect: 100-continue' \
    --expect100-timeout 30 --data-binary @- $base/snapshot/restore)" "303 0"

if openssl s_client -connect 127.0.0.1:8750 -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' </dev/null >"$run/tls11.txt" 2>&1; then
  echo "FAIL TLS 1.1 was accepted" >&2
  fail=1
else
  echo "ok   TLS 1.1 refused"
fi
if openssl s_client -connect 127.0.0.1:8750 -tls1_2 </dev/null >"$run/tls12.txt" 2>&1; then
  echo "ok   TLS 1.2 accepted"
else
  echo "FAIL TLS 1.2 was refused" >&2
  fail=1
fi

code=$(ui_code "$server" "$state")
# The start-up hint's command, typed as it is shown, prints the same code.
hint=$(sed -n 's/.*the first visit asks for a one-time code; \(.*\) prints it$/\1/p' "$log" | head -n 1)
check "the hint's command prints the code" "$(bash -c "$hint" | sed -n 's/^Web page setup code: //p')" "$code"
if [ -z "$code" ]; then
  echo "FAIL ui code printed no code" >&2
  fail=1
elif grep -qi -- "$code\|$(echo "$code" | tr -d -)" "$log"; then
  echo "FAIL the setup code is in the log" >&2
  fail=1
else
  echo "ok   the setup code stays out of the log"
fi
exit $fail
