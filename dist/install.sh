#!/usr/bin/env bash
# Installs the program built by ./scripts/run as the systemd service of
# dist/brivanta-server.service: the program to /usr/local/bin, the service's
# system user (made once), the unit, then (re)starts it. Run again after a
# new build to put the new program in place.
#
#   sudo dist/install.sh [--no-start]
#
# --no-start installs and enables the service without starting it, so that
# a state directory can be put in its place first: a service started before
# that would make a new identity of its own.
set -euo pipefail
start=yes
for arg in "$@"; do
  case $arg in
  --no-start) start=no ;;
  *)
    echo "install: unknown argument $arg; usage: sudo dist/install.sh [--no-start]" >&2
    exit 2
    ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/cmd/brivanta-server/brivanta-server"
unit="$root/dist/brivanta-server.service"
if [ "$(id -u)" -ne 0 ]; then
  echo "install: run it as root: sudo dist/install.sh" >&2
  exit 1
fi
if [ ! -x "$bin" ]; then
  echo "install: no program at $bin yet: build it first with ./scripts/run -version" >&2
  exit 1
fi
if ! command -v systemctl >/dev/null 2>&1; then
  echo "install: systemctl not found: this needs a system that runs systemd" >&2
  exit 1
fi
# The unit names the user; the system account has no login and no home of
# its own (its files are the state directory, which systemd makes).
user=$(sed -n 's/^User=//p' "$unit")
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  echo "install: made the system user $user"
fi
install -m 0755 "$bin" /usr/local/bin/brivanta-server
install -m 0644 "$unit" /etc/systemd/system/brivanta-server.service
systemctl daemon-reload
systemctl enable brivanta-server.service
if [ "$start" = no ]; then
  echo "install: brivanta-server is installed and starts at boot, not yet now: sudo systemctl start brivanta-server"
  exit 0
fi
# A start limit reached earlier would refuse this start.
systemctl reset-failed brivanta-server.service 2>/dev/null || true
systemctl restart brivanta-server.service
echo "install: brivanta-server runs as a service; its log: journalctl -u brivanta-server -f"
