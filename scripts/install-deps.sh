#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run its demo.
# Idempotent: does nothing when everything is already there. Needs root (or sudo). apt's own
# output goes to build/logs/install-deps.log; the terminal gets one line per step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libfltk1.3-dev libudev-dev umockdev libumockdev-dev
  xvfb xdotool x11-utils imagemagick socat
  clang clang-format srecord binutils nlohmann-json3-dev lintian desktop-file-utils dpkg-dev man-db
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64
  stress-ng tmux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
log=$root/build/logs/install-deps.log
rm -f "$log"
echo "Installing ${#missing[@]} Debian packages (apt's output: $log)"
step "$log" "package lists" "${sudo[@]}" apt-get update
step "$log" "packages" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
