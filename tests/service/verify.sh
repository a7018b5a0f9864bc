#!/usr/bin/env bash
# The systemd unit of dist/ as systemd reads it: systemd-analyze verify has
# nothing to say about it (an unknown key or a bad value is only a warning
# there, so any output fails the test); it runs the program as a user of its
# own with the state directory systemd makes for it, and starts it again when
# it fails; its hardening keeps the exposure systemd-analyze security reports
# at 2.5 or less; a start limit stops a helper that fails at every start
# (restarting it every few seconds for ever helps no one); and dist/install.sh
# makes the user the unit names and, with --no-start, installs the service
# without starting it.
#
#   verify.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where systemd-analyze is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist="$here/../../dist"
server=$(realpath "$1")
work=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (scripts/deps.sh installs systemd)" >&2
  exit 77
fi
fail=0
check() { # check WHAT GOT WANT
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', want '$3'" >&2
    fail=1
  else
    echo "ok   $1"
  fi
}
rm -rf "$work"
mkdir -p "$work"
unit="$work/brivanta-server.service"
# verify checks that ExecStart's program exists: the one just built stands in
# for the installed one.
sed "s|^ExecStart=/usr/local/bin/brivanta-server |ExecStart=$server |" "$dist/brivanta-server.service" >"$unit"
value() { sed -n "s/^$1=//p" "$unit"; }

check "ExecStart runs the installed program" "$(value ExecStart | cut -d' ' -f1)" "$server"
check "systemd-analyze verify says nothing" "$(systemd-analyze verify "$unit" 2>&1; echo "rc=$?")" "rc=0"
user=$(value User)
check "a user of its own" "$([ -n "$user" ] && [ "$user" != root ] && echo yes)" "yes"
check "restarted on failure" "$(value Restart)" "on-failure"
# The program's -dir is the folder StateDirectory= makes, which is also where
# the update check looks for an installed helper.
check "the state directory" "$(value StateDirectory)" "brivanta-server"
check "-dir is that directory" "$(value ExecStart | sed -n 's/.* -dir \([^ ]*\).*/\1/p')" "/var/lib/brivanta-server"
check "owner-only state" "$(value StateDirectoryMode)" "0700"
if systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  report=$(systemd-analyze security --offline=true --threshold=25 "$unit" 2>&1) && ok=yes || ok=no
  check "hardened: $(tail -n 1 <<<"$report")" "$ok" "yes"
fi
# The pages that ask for a restart name this unit.
named=$(grep -rhoE 'systemctl restart [a-z-]+' "$here/../../internal/ui" | sort -u | sed 's/.* //')
check "the pages' systemctl restart names the unit" "$named" "$(basename "$dist/brivanta-server.service" .service)"
check "install.sh makes the unit's user" "$(grep -c 'useradd .*"$user"' "$dist/install.sh")" "1"

# The start limit trips: its burst of restarts, RestartSec apart, fits
# inside its interval, and a few tries come first.
usec() { systemd-analyze timespan "$1" | sed -n 's/^ *μs: //p'; }
burst=$(value StartLimitBurst)
interval=$(usec "$(value StartLimitIntervalSec)")
gap=$(usec "$(value RestartSec)")
check "a start limit of a few tries" "$([ -n "$burst" ] && [ "$burst" -ge 3 ] && [ "$burst" -le 10 ] && echo yes)" "yes"
check "the start limit trips at RestartSec ($((gap / 1000000)) s a try)" \
  "$([ -n "$interval" ] && [ -n "$gap" ] && [ $((burst * gap)) -lt "$interval" ] && echo yes)" "yes"
check "the start limit is in [Unit]" \
  "$(sed -n '/^\[Unit\]/,/^\[/p' "$unit" | grep -c '^StartLimit\(IntervalSec\|Burst\)=')" "2"

# install.sh, run against stand-ins for the commands it calls, in a copy of
# the tree with a built program: what it asks of systemctl with and without
# --no-start.
tree="$work/tree"
mkdir -p "$tree/dist" "$tree/build/release/cmd/brivanta-server" "$work/bin"
cp "$dist/install.sh" "$dist/brivanta-server.service" "$tree/dist/"
printf '#!/bin/sh\n' >"$tree/build/release/cmd/brivanta-server/brivanta-server"
chmod +x "$tree/build/release/cmd/brivanta-server/brivanta-server"
calls="$work/calls"
for cmd in systemctl useradd install; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$calls" >"$work/bin/$cmd"
done
# Root, and the user made already.
printf '#!/bin/sh\n[ "$1" = -u ] && [ -z "$2" ] && echo 0\nexit 0\n' >"$work/bin/id"
chmod +x "$work/bin/"*
installed() { # installed ARGS...: the systemctl calls of one run
  : >"$calls"
  PATH="$work/bin:$PATH" bash "$tree/dist/install.sh" "$@" >/dev/null 2>&1 || echo "install.sh failed"
  grep '^systemctl ' "$calls" | sed 's/^systemctl //' | paste -sd ';'
}
check "install.sh starts the service" "$(installed)" \
  "daemon-reload;enable brivanta-server.service;reset-failed brivanta-server.service;restart brivanta-server.service"
check "install.sh --no-start only enables it" "$(installed --no-start)" "daemon-reload;enable brivanta-server.service"
check "install.sh refuses an unknown argument" "$(installed --start-later)" "install.sh failed"
exit $fail
