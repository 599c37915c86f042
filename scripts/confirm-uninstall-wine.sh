#!/usr/bin/env bash
# Runs "confirm-uninstall" of the Windows build end to end under Wine on a virtual display, as the
# uninstaller would: a throwaway Wine prefix gets a state with a known administrator password
# through "setup", then xdotool answers the password dialog as a person would. Cases: the right
# password (exit 0), a wrong one (the message "Sifre hatali. Kaldirma iptal edildi." once, then
# exit 1), Esc (exit 1 with no message). Wine has no PowerShell host, so this is the native dialog.
# Prints one line per case; exits non-zero when a case ends differently. Not part of the test run.
# usage: scripts/confirm-uninstall-wine.sh [windows build dir (build/windows)]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:-$repo/build/windows}")
exe=$build/src/app/corvane.exe
[[ -f $exe ]] || { echo "no $exe: build the windows preset's corvane target first" >&2; exit 2; }

# A display of our own (Xvfb) unless one is given.
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

work=$(mktemp -d)
prefix=$work/wine
export WINEDEBUG=-all
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wine_run() {
  sh "$repo/cmake/wine-run.sh" "$prefix" "$@"
}

title="Corvane — Kaldirma Onayi"
status=0

# waits up to $2 seconds for a window named exactly $1; prints its id
find_window() {
  local name=$1 until=$((SECONDS + $2)) id
  while ((SECONDS < until)); do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# case <name> <typed text or empty for Esc> <expected exit code> <message expected: yes/no>
run_case() {
  local name=$1 typed=$2 want=$3 message=$4 pid id code saw=no
  wine_run "$exe" confirm-uninstall </dev/null >/dev/null 2>&1 &
  pid=$!
  if ! id=$(find_window "$title" 60); then
    echo "$name: no password dialog appeared"
    kill "$pid" 2>/dev/null || true
    status=1
    return
  fi
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  sleep 0.3
  if [[ -n $typed ]]; then
    xdotool type --delay 30 "$typed"
    xdotool key Return
  else
    xdotool key Escape
  fi
  if id=$(find_window "Corvane" 5); then
    saw=yes
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    sleep 0.3
    xdotool key Return
  fi
  code=0
  wait "$pid" || code=$?
  if [[ $code == "$want" && $saw == "$message" ]]; then
    echo "$name: exit $code, message shown: $saw (as expected)"
  else
    echo "$name: exit $code, message shown: $saw; expected exit $want, message $message"
    status=1
  fi
}

CVN_ADMIN_PW='Yonetici-1' wine_run "$exe" setup </dev/null >"$work/setup.log" 2>&1 ||
  { cat "$work/setup.log"; echo "setup failed"; exit 1; }

run_case "right password" 'Yonetici-1' 0 no
run_case "wrong password" 'yanlis-sifre' 1 yes
run_case "Esc" '' 1 no
exit $status
