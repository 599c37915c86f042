#!/usr/bin/env bash
# Sets up this machine, builds the Linux release of Corvane and starts it in console mode.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux-release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/linux-release -j"$(nproc)" --target corvane
exec build/linux-release/src/app/corvane run "$@"
