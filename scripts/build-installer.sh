#!/usr/bin/env bash
# Builds the Windows installer build/windows/corvane.msi from the Windows build's corvane.exe with
# wixl (Debian package wixl). With --upgrade-test it also builds build/windows/corvane-next.msi,
# the same package under a higher version, which the installer tests install over the first one
# to prove a major upgrade keeps the installation. The Windows build runs it itself (target
# corvane_msi) when wixl is installed.
# usage: scripts/build-installer.sh [--upgrade-test]   (after: cmake --build build/windows --target corvane)
#   CORVANE_WINDOWS_BUILD_DIR   build directory of the Windows target (build/windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${CORVANE_WINDOWS_BUILD_DIR:-$root/build/windows}")
exe=$out/src/app/corvane.exe
wxs=$root/installer/corvane.wxs
# The product's version text is "2.2"; an MSI compares three fields.
version=2.2.0
next_version=2.2.1

command -v wixl >/dev/null || { echo "build-installer.sh: wixl is missing (apt-get install wixl)" >&2; exit 1; }
[[ -f $exe ]] || { echo "build-installer.sh: $exe is missing; build the windows preset first" >&2; exit 1; }

build() {  # <version> <output>
  # Written beside the target and renamed, so a failed run leaves no half package behind. wixl
  # takes a file's source relative to the working folder (an absolute one trips it up).
  (cd "$(dirname "$exe")" && wixl --arch x64 -D "Version=$1" -D "CorvaneExe=$(basename "$exe")" \
    -o "$2.tmp" "$wxs")
  mv -f "$2.tmp" "$2"
  echo "$2"
}

build "$version" "$out/corvane.msi"
if [[ ${1:-} == --upgrade-test ]]; then
  build "$next_version" "$out/corvane-next.msi"
fi
