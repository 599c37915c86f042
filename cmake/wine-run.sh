#!/bin/sh
# Runs a cross-built program under Wine (the emulator of the windows preset): quiet, in the build's
# own Wine prefix, which is made on first use (under a lock: ctest may start tests in parallel).
# usage: wine-run.sh <wine prefix> <program.exe> [arguments...]
# CORVANE_WINEPREFIX overrides the prefix; WINEDEBUG set by the caller wins over the quiet default.
set -eu
WINEPREFIX=${CORVANE_WINEPREFIX:-$1}
shift
WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX WINEDEBUG

# A new prefix says it is Windows 7; the product runs on Windows 10 and 11, so the prefix says
# Windows 10. The session that made the prefix is then left to end (wineserver -w): in it a second
# services.exe joins the first, each with its own view of the registered services, so a service
# created through one is missing for the other. The marker is written last, so that a half-made
# prefix is finished on the next run.
if [ ! -f "$WINEPREFIX/.corvane-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # mscoree/mshtml off: a first boot would otherwise offer to download Mono and Gecko.
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/.corvane-ready" ] || {
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i && winecfg -v win10 && wineserver -w &&
      touch "$WINEPREFIX/.corvane-ready"; } </dev/null >"$WINEPREFIX.boot.log" 2>&1' ||
    { echo "wine-run.sh: Wine prefix could not be made; see $WINEPREFIX.boot.log" >&2; exit 1; }
fi
# The first program of a Wine session starts the prefix's background processes (services,
# explorer, rpcss), which inherit its standard handles and outlive it. ctest waits until nobody
# holds a test's output pipe, so let a throwaway program start them without our pipes; when they
# already run this costs a tenth of a second.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
