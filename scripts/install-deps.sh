#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent and quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries of the build
  libicu-dev libpcre2-dev libmd-dev libcurl4-openssl-dev libexpat1-dev libssl-dev
  # upgrade packages: signature check and unpacking
  libsodium-dev libarchive-dev
  # romaji expansion, loaded at run time
  libmigemo1 cmigemo-common
  # the bus service (its tests run on a private session bus) and the X11 title read
  dbus dbus-x11 libglib2.0-bin libxcb1-dev xvfb xauth
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev nkf libsqlite3-dev
  # the window program, its tests and screenshots
  qt6-base-dev fonts-noto-cjk xvfb xauth imagemagick xdotool
)
# With --arm64: the arm64 cross build of the engine and sifter-cli, its tests
# run under qemu (scripts/test-arm64.sh). Not needed to build or run sifter.
arm64=0
[ "${1:-}" = --arm64 ] && arm64=1
if [ "$arm64" = 1 ]; then
  packages+=(
    crossbuild-essential-arm64 qemu-user
    libicu-dev:arm64 libpcre2-dev:arm64 libmd-dev:arm64 libcurl4-openssl-dev:arm64 libexpat1-dev:arm64
    libssl-dev:arm64 libsodium-dev:arm64 libarchive-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
    libmigemo1:arm64
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# The :arm64 packages need the architecture known to dpkg (once is enough).
if [ "$arm64" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
