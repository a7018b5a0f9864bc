#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# htmx for the web pages. Idempotent and quiet: when everything is there it
# only checks and returns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ clang-16 libclang-rt-16-dev llvm-16 lld-16 pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libcurl4-openssl-dev curl
  libboost1.81-dev nlohmann-json3-dev libpugixml-dev libre2-dev
  libhowardhinnant-date-dev tzdata libutf8proc-dev zlib1g-dev libpng-dev
  libfmt-dev libkainjow-mustache-dev
  zbar-tools iproute2 util-linux python3-zeroconf chromium chromium-headless-shell systemd swaks
  ffmpeg libfaad-dev libopus-dev opus-tools libsrtp2-dev libnice-dev
  mosquitto mosquitto-clients lighttpd wakeonlan python3-botocore python3-cryptography adb
)
# Node.js and npm run the pinned real-peer test clients (HomeKit, WebSocket,
# Matter). A Node.js the machine already has is kept: it may be newer than
# Debian's, and Debian's npm package would not go with it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# Extra packages a caller names.
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
# htmx, the one library the web pages load, comes from npm: pinned by the
# lock file in internal/ui/webdeps, installed into build/webdeps (never
# committed), and built into the program from there.
install_htmx() {
  local src="$root/internal/ui/webdeps" out="$root/build/webdeps"
  if [ -f "$out/node_modules/htmx.org/dist/htmx.min.js" ] && cmp -s "$src/package-lock.json" "$out/.installed-lock"; then
    return 0
  fi
  mkdir -p "$out"
  cp "$src/package.json" "$src/package-lock.json" "$out/"
  # The one step of the first build that needs the npm registry; npm's own
  # words go to a file, and a failure says what is missing in one sentence.
  echo "deps: installing htmx from npm (once; it needs the npm registry)" >&2
  if ! (cd "$out" && npm ci --ignore-scripts --no-audit --no-fund --no-progress --loglevel=error) >"$out/npm.log" 2>&1; then
    echo "deps: htmx, which the web pages are built with, could not be installed from the npm registry" \
      "($(npm config get registry 2>/dev/null || echo "npm's registry")): connect this computer to it and run" \
      "the same command again (npm's own words are in build/webdeps/npm.log)." >&2
    exit 1
  fi
  cp "$src/package-lock.json" "$out/.installed-lock"
}

if [ ${#missing[@]} -eq 0 ]; then
  install_htmx
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "deps: apt-get not found; this needs Debian 12. Missing: ${missing[*]}" >&2
  exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "deps: run as root (or install sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get update -qq >/dev/null ||
   ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "deps: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
install_htmx
