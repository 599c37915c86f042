#!/usr/bin/env bash
# Sets up this machine, builds the Linux release of Corvane and starts it in console mode. Build
# output goes to build/linux-release/build.log; the terminal shows one line per phase.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/linux-release
mkdir -p "$dir"

phase() {
  local name=$1 start=$SECONDS
  shift
  if "$@" >>"$dir/build.log" 2>&1; then
    echo "== $name ($((SECONDS - start)) s)"
  else
    tail -n 40 "$dir/build.log"
    echo "== $name failed (details: $dir/build.log)"
    exit 1
  fi
}

: >"$dir/build.log"
phase "packages" bash scripts/install-deps.sh
phase "configure" cmake --preset linux-release -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
phase "build" cmake --build "$dir" -j"$(nproc)" --target corvane
exec "$dir/src/app/corvane" run "$@"
