#!/usr/bin/env bash
# What the web page costs, side by side with nginx serving the same bytes.
# The program runs optimised, with its web page and the HomeKit bridge on, on
# a scratch state folder; the bench signs in, saves the dashboard and its
# 5-second fragment as a signed-in browser gets them, and has nginx (a
# private configuration on a loopback port) serve exactly those bytes. wrk
# then loads each side with the same threads, connections and duration, and
# each server's CPU time (user and system, from /proc/PID/stat; or the
# task-clock of all its threads, from perf) is divided by the requests it
# answered. The two sides take turns for a few rounds (which
# one goes first alternates), since the machine's load moves both from one
# run to the next: each round gives its own ratio, and the table shows each
# side's median and the median of the rounds' ratios, with their range. Last,
# the program's resident memory: idle (after 100 s: the update check has
# run, and the start-up code pages were let go at 90 s), the peak under 64
# connections, and one minute after that load ends.
#
#   tests/web/bench.sh [SERVER_BINARY]
#
# SERVER_BINARY defaults to the optimised build's program
# (build/release/cmd/brivanta-server/brivanta-server), built when missing.
# Not a test: it prints a table and fails only when a step fails.
# Settings: BENCH_ROUNDS (default 5), BENCH_SECONDS (each wrk run, default
# 10), BENCH_CONNECTIONS (default 8), BENCH_THREADS (default 2), BENCH_IDLE
# (seconds after start before the idle memory figure and the loads, default
# 100), BENCH_SETTLE (seconds waited after the load before the last memory
# figure, default 60), BENCH_PERF (a folder: perf records the program's
# first round of loads into dashboard.data and fragment.data there),
# BENCH_KEEPALIVE (default 1; 0: every request on a connection of its own,
# as a script or a phone app that connects per request makes them: wrk asks
# with "Connection: close", each server closes after its answer and wrk
# connects again), BENCH_CORES (a taskset core list, "8-14": the program,
# nginx and wrk all run on those cores only; default: anywhere),
# BENCH_CPU (proc, the default, or perf: each side's CPU is the task-clock
# that perf stat counts over all its threads during the load, and the
# table adds each side's context switches per request), BENCH_PAGES (which
# loads, default "dashboard fragment").
#
# The load the program meets from outside is BENCH_KEEPALIVE=0
# BENCH_CORES=8-14 BENCH_CPU=perf BENCH_PAGES=fragment BENCH_SECONDS=8
# BENCH_IDLE=12: with cores to spare, each of the program's tasks that a
# connection passes through falls asleep once it is done and is woken for
# the next, which costs far more than on fewer cores, where the next is
# often already there.
#
# As root the bench runs in a network namespace of its own (nothing is
# advertised on the LAN); otherwise on this machine's loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${BENCH_ROUNDS:-5}
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-8}
threads=${BENCH_THREADS:-2}
settle=${BENCH_SETTLE:-60}
keepalive=${BENCH_KEEPALIVE:-1}
cpu_from=${BENCH_CPU:-proc}
pages=${BENCH_PAGES:-dashboard fragment}
pin=()
[ -n "${BENCH_CORES:-}" ] && pin=(taskset -c "$BENCH_CORES")
case "$cpu_from" in
  proc | perf) ;;
  *) echo "bench: BENCH_CPU is proc or perf, not \"$cpu_from\"" >&2; exit 1 ;;
esac

if [ "${2:-}" != --inside ]; then
  if ! command -v wrk >/dev/null || ! [ -x /usr/sbin/nginx ]; then
    "$root/scripts/deps.sh" wrk nginx-light
  fi
  if [ "$cpu_from" = perf ] && ! command -v perf >/dev/null; then
    echo "bench: BENCH_CPU=perf needs perf (Debian's linux-perf)" >&2
    exit 1
  fi
  built=$root/build/release/cmd/brivanta-server/brivanta-server
  server=${1:-$built}
  if [ $# -eq 0 ] && [ ! -x "$server" ]; then
    echo "bench: building the optimised program" >&2
    (cd "$root" && cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANTA_TESTS=OFF >/dev/null &&
      cmake --build build/release -j 2 --target brivanta-server)
  fi
  [ -x "$server" ] || { echo "bench: no program at $server" >&2; exit 1; }
  server=$(realpath "$server")
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n bash "$0" "$server" --inside
  fi
  set -- "$server" --outside
fi
server=$1
iface_args=()
addr=127.0.0.1
if [ "$2" = --inside ]; then
  # The bridge advertises on va; the loads go over the loopback.
  ip link set lo up
  ip link add va type veth peer name vb
  ip addr add 192.0.2.1/24 dev va
  ip addr add 192.0.2.2/24 dev vb
  ip link set va up
  ip link set vb up
  iface_args=(-iface va)
fi

work=$(mktemp -d /tmp/brivanta-bench.XXXXXX)
state=$work/state
log=$work/server.log
mkdir -p "$state/bridge" "$work/www/part" "$work/nginx"
# A dashboard with something on it: a running timer and the door reminders
# on the bridge (a driver that needs no device).
printf '{"delay": "30m", "doors": ["Garage"]}\n' >"$state/bridge/doorwatch.json"
printf '{"Helper": {"timers": {"1": {"seconds": 1200, "label": "Sprinkler", "started": "%s", "deadline": "%s"}}, "alerts": {}, "dates": {}}}\n' \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(date -u -d '+20 minutes' +%Y-%m-%dT%H:%M:%SZ)" >"$state/state.json"
port=18760
nport=18761
pid=
npid=

stop() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$npid" ] && kill -QUIT "$npid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
die() {
  echo "bench: $*" >&2
  [ -f "$log" ] && tail -20 "$log" >&2
  exit 1
}

# cpu PID...: the user and system time of the processes, in clock ticks.
cpu() {
  local total=0 p f
  for p in "$@"; do
    read -r -a f <"/proc/$p/stat"
    # Fields 14 and 15 (utime, stime); the name in field 2 has no blanks here.
    total=$((total + f[13] + f[14]))
  done
  echo "$total"
}
# rss PID: resident memory in KiB.
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

"${pin[@]}" "$server" -dir "$state" -ui "$addr:$port" -bridge "${iface_args[@]}" >>"$log" 2>&1 &
pid=$!
started=$(date +%s)
for _ in $(seq 300); do
  curl -fsS "http://$addr:$port/healthz" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || die "the program ended at start"
  sleep 0.1
done
curl -fsS "http://$addr:$port/healthz" >/dev/null || die "the web page did not answer"

# Sign in through first-run setup, keeping the session cookie.
jar=$work/cookies
code=$("$server" ui code -dir "$state" | sed -n 's/^Web page setup code: //p')
status=$(curl -sS -o /dev/null -w '%{http_code}' -b "$jar" -c "$jar" --data-urlencode "code=$code" \
  --data-urlencode "password=bench-password-1" --data-urlencode "confirm=bench-password-1" "http://$addr:$port/setup")
[ "$status" = 303 ] || die "first-run setup answered $status"
status=$(curl -sS -o /dev/null -w '%{http_code}' -b "$jar" -c "$jar" --data "step=finish" "http://$addr:$port/wizard")
[ "$status" = 303 ] || die "the wizard's finish answered $status"
cookie=$(awk '$6 ~ /^brivanta_session/ {print $6 "=" $7}' "$jar" | tail -1)
[ -n "$cookie" ] || die "no session cookie after setup"
# What every load sends: the session, and without keep-alive the request to
# close.
wrk_headers=(-H "Cookie: $cookie")
[ "$keepalive" = 0 ] && wrk_headers+=(-H "Connection: close")

dashboard=/
fragment="/part/dashboard?range=24h"
fetch() {
  curl -fsS -H "Cookie: $cookie" -o "$2" -w '%{http_code}' "http://$addr:$port$1" | grep -qx 200 ||
    die "GET $1 did not answer 200"
}
fetch "$dashboard" "$work/www/index.html"
fetch "$fragment" "$work/www/part/dashboard"
grep -q 'id="cards"' "$work/www/index.html" || die "the dashboard is not the signed-in page"

cat >"$work/nginx/nginx.conf" <<EOF
$([ "$(id -u)" = 0 ] && echo "user root root;")
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  sendfile on;
  server {
    listen $addr:$nport;
    root $work/www;
    default_type text/html;
    location = / { try_files /index.html =404; }
    location = /part/dashboard { try_files /part/dashboard =404; }
  }
}
EOF
"${pin[@]}" /usr/sbin/nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>>"$work/nginx/error.log" &
npid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://$addr:$nport/" 2>/dev/null && break
  sleep 0.1
done
cmp -s <(curl -fsS "http://$addr:$nport$fragment") "$work/www/part/dashboard" ||
  die "nginx does not serve the saved fragment: $(cat "$work/nginx/error.log")"
npids=("$npid" $(pgrep -P "$npid"))

# load URL PID...: wrk on URL; prints "requests/s µs-per-request
# context-switches-per-request" (the last "-" unless perf counts them).
ticks=$(getconf CLK_TCK)
load() {
  local url=$1 out before after
  shift
  local recorder=
  if [ -n "${BENCH_PERF:-}" ] && [ -n "${profile:-}" ]; then
    perf record -q -g -p "$1" -o "$BENCH_PERF/$profile.data" >/dev/null 2>&1 &
    recorder=$!
  fi
  local run=("${pin[@]}" wrk -t "$threads" -c "$connections" -d "${seconds}s" "${wrk_headers[@]}" "$url")
  local counted=$work/perf-stat.txt usec cs=-
  if [ "$cpu_from" = perf ]; then
    # Every thread of the processes, those started during the load too.
    out=$(perf stat -e task-clock,context-switches -x, -o "$counted" -p "$(IFS=,; echo "$*")" -- "${run[@]}") ||
      die "wrk failed on $url"
  else
    before=$(cpu "$@")
    out=$("${run[@]}") || die "wrk failed on $url"
    after=$(cpu "$@")
  fi
  if [ -n "$recorder" ]; then kill -INT "$recorder"; wait "$recorder" || true; fi
  local requests rate
  requests=$(echo "$out" | awk '/requests in/ {print $1}')
  rate=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  if echo "$out" | grep -q 'Non-2xx'; then die "$url: $(echo "$out" | grep 'Non-2xx')"; fi
  if [ "$cpu_from" = perf ]; then
    # task-clock in ms.
    usec=$(awk -F, -v n="$requests" '$3 == "task-clock" {printf "%.1f", $1 * 1000 / n}' "$counted")
    cs=$(awk -F, -v n="$requests" '$3 == "context-switches" {printf "%.2f", $1 / n}' "$counted")
  else
    usec=$(awk -v n="$requests" -v t=$((after - before)) -v hz="$ticks" 'BEGIN {printf "%.1f", t * 1e6 / hz / n}')
  fi
  echo "$(printf '%.0f' "$rate") $usec $cs"
}

# Idle: once the update check has run and the start-up code pages are let go.
wait_until=$((started + ${BENCH_IDLE:-100}))
while [ "$(date +%s)" -lt "$wait_until" ]; do sleep 1; done
idle=$(rss "$pid")

declare -A rate cost ratio switches
# One load of what on side, into rate and cost for round r.
measure() {
  local side=$1 what=$2 r=$3 path=$dashboard
  [ "$what" = fragment ] && path=$fragment
  profile=
  if [ "$side" = program ]; then
    # The profile is of the first round's loads.
    [ "$r" = 1 ] && profile=$what
    read -r "rate[$side.$what.$r]" "cost[$side.$what.$r]" "switches[$side.$what.$r]" < <(load "http://$addr:$port$path" "$pid")
  else
    read -r "rate[$side.$what.$r]" "cost[$side.$what.$r]" "switches[$side.$what.$r]" < <(load "http://$addr:$nport$path" "${npids[@]}")
  fi
}
for r in $(seq "$rounds"); do
  sides=(program nginx)
  [ $((r % 2)) = 0 ] && sides=(nginx program)
  for what in $pages; do
    for side in "${sides[@]}"; do measure "$side" "$what" "$r"; done
  done
done

# Memory under 64 connections on the dashboard, sampled while wrk runs.
peak=$(rss "$pid")
"${pin[@]}" wrk -t "$threads" -c 64 -d "${seconds}s" "${wrk_headers[@]}" "http://$addr:$port$dashboard" >/dev/null &
wpid=$!
while kill -0 "$wpid" 2>/dev/null; do
  now=$(rss "$pid")
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.2
done
wait "$wpid" || die "wrk failed under 64 connections"
sleep "$settle"
after=$(rss "$pid")
kill -0 "$pid" 2>/dev/null || die "the program ended"

printf '\nwrk: %s threads, %s connections%s, %s s per run; dashboard %s bytes, fragment %s bytes; CPU from %s%s\n\n' \
  "$threads" "$connections" "$([ "$keepalive" = 0 ] && echo ", a new one per request")" "$seconds" "$(stat -c %s "$work/www/index.html")" "$(stat -c %s "$work/www/part/dashboard")" \
  "$([ "$cpu_from" = perf ] && echo "perf's task-clock" || echo /proc)" "${BENCH_CORES:+; everything on cores $BENCH_CORES}"
# median VALUE...: the middle one, or the mean of the middle two.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {m = int((NR + 1) / 2); printf "%.3f", (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2}'; }
printf '%-10s %14s %14s %14s %14s %8s %14s' "" "program req/s" "nginx req/s" "program µs/req" "nginx µs/req" "ratio" "ratio range"
[ "$cpu_from" = perf ] && printf ' %14s %12s' "program cs/req" "nginx cs/req"
printf '\n'
for what in $pages; do
  declare -a pr=() nr=() pc=() nc=() ra=() ps=() ns=()
  for r in $(seq "$rounds"); do
    pr+=("${rate[program.$what.$r]}") nr+=("${rate[nginx.$what.$r]}")
    ps+=("${switches[program.$what.$r]}") ns+=("${switches[nginx.$what.$r]}")
    pc+=("${cost[program.$what.$r]}") nc+=("${cost[nginx.$what.$r]}")
    ratio[$what.$r]=$(awk -v a="${cost[program.$what.$r]}" -v b="${cost[nginx.$what.$r]}" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')
    ra+=("${ratio[$what.$r]}")
  done
  printf '%-10s %14.0f %14.0f %14.1f %14.1f %8.2f %14s' "$what" "$(median "${pr[@]}")" "$(median "${nr[@]}")" \
    "$(median "${pc[@]}")" "$(median "${nc[@]}")" "$(median "${ra[@]}")" \
    "$(printf '%s\n' "${ra[@]}" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f–%.2f", lo, hi}')"
  [ "$cpu_from" = perf ] && printf ' %14.2f %12.2f' "$(median "${ps[@]}")" "$(median "${ns[@]}")"
  printf '\n'
done
printf '\nrounds (program µs, nginx µs, ratio):\n'
for what in $pages; do
  printf '%-10s' "$what"
  for r in $(seq "$rounds"); do
    printf ' %s/%s=%.2f' "${cost[program.$what.$r]}" "${cost[nginx.$what.$r]}" "${ratio[$what.$r]}"
  done
  printf '\n'
done
printf '\nRSS: idle %s MiB, peak under 64 connections %s MiB, %s s after the load %s MiB\n' \
  "$(mib "$idle")" "$(mib "$peak")" "$settle" "$(mib "$after")"
