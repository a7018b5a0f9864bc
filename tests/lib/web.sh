# Shared steps of the web page tests, sourced by their scripts (it brings
# peers.sh along): start brivanta-server and wait until its web page
# answers, stop it, take the one-time code `ui code` prints and sign in
# through first-run setup, run an add card's browser script, and note each
# check's outcome.

. "$(dirname "${BASH_SOURCE[0]}")/peers.sh"

# need_browser: skips the test (exit 77) without node and npm, chromium (its
# path goes in chrome) or network namespaces.
need_browser() {
  need_node
  need_chromium
  need_netns
}

# need_tools TOOL...: skips the test (exit 77) when a TOOL is not installed.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed" >&2
      exit 77
    fi
  done
}

# check WHAT GOT WANT: prints "ok" or "FAIL" for one check; a failure sets
# fail=1 and the script goes on to its next check.
fail=0
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', want '$3'" >&2
    fail=1
  else
    echo "ok   $1"
  fi
}

# web_start SERVER STATE LOG PORT [ARG...]: runs SERVER on the state folder
# STATE with the given arguments, its output added to LOG and its process id
# in pid, and waits for /healthz on the loopback's PORT. Exits 1 with the
# log when the server ends or its page does not answer within 30 s.
pid=
web_start() {
  local server=$1 state=$2 log=$3 port=$4
  shift 4
  "$server" -dir "$state" "$@" >>"$log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    if curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the server ended at start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "the web page did not answer on port $port:" >&2
  cat "$log" >&2
  exit 1
}

# web_logged LOG PATTERN: waits for the server's line matching PATTERN, and
# ends the test with LOG when it does not come.
web_logged() {
  if ! logged "$1" "$2"; then
    echo "the web page did not start:" >&2
    cat "$1" >&2
    exit 1
  fi
}

# web_stop: ends the server web_start started, if it runs, and waits for it.
# Fit for an EXIT trap.
web_stop() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=
}

# ui_code SERVER STATE: the one-time setup code `ui code` prints for STATE.
ui_code() {
  "$1" ui code -dir "$2" | sed -n 's/^Web page setup code: //p'
}

# web ARG...: curl, silent, keeping the session cookie in $jar.
web() {
  curl -s -b "$jar" -c "$jar" "$@"
}

# first_run BASE JAR CODE PASSWORD: first-run setup at BASE with CODE and
# PASSWORD, keeping the session cookie in JAR; prints the answer's status.
first_run() {
  curl -sS -o /dev/null -w '%{http_code}' -b "$2" -c "$2" --data-urlencode "code=$3" \
    --data-urlencode "password=$4" --data-urlencode "confirm=$4" "$1/setup"
}

# card_enter SCRIPT: the outside half of an add-card test, once it checked
# what else it needs: node, npm, chromium and namespaces or skip, the pinned
# puppeteer-core installed in $work with client.mjs and this folder's
# SCRIPT, then the test's script again in a new network namespace, with the
# browser's path as its fourth argument.
card_enter() {
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/$1"
  netns_enter "$chrome"
}

# card_test SCRIPT PORT MAKER: in the namespace, the server with its web page
# on PORT, va its interface and an empty bridge folder, node SCRIPT driving
# the add card in the browser $chrome; then the log's "ui: MAKER added from".
card_test() {
  local script=$1 port=$2 maker=$3
  mkdir -p "$state/bridge"
  web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
  node "$work/$script" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "$script"
  grep -qF "ui: $maker added from" "$log" || fail "no add logged"
}
