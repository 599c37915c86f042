#!/usr/bin/env bash
# Installs the Debian packages both builds need (Linux build, MinGW-w64 cross toolchain, Wine),
# quietly and only when something is missing. Run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libboost1.81-dev libboost-json1.81-dev libssl-dev libre2-dev libutf8proc-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-16
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine
  dpkg-dev unicode-data
  wixl
  xvfb xauth
  zlib1g-dev libbrotli-dev libzstd-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
