#!/usr/bin/env bash
# Screenshots of the desktop shell under Wine on a virtual X display, for a person to look at (not
# part of the test run): the tray icon in Wine's notification area with its menu open, logged out
# (the real corvane.exe against a stand-in control API) and logged in (the tray on an in-process
# stand-in service: under Wine the control client's listener check refuses a real login); the
# block popup for a reason with quotes and "<" (Wine's script host rejects the product's "//U"
# UTF-16 script, so popup_demo hands it the same script in Windows-1254); the password prompts of
# the tray's login and of confirm-uninstall (Wine has no PowerShell, so the native dialog shows);
# the red shield while the service cannot be reached. Each program's log lines are saved beside the pictures.
# usage: scripts/desktop-screenshots.sh <output folder>
#   needs: xvfb, xdotool, x11-apps (xwd), imagemagick (convert), python3, wine; the Windows build
#   with the targets corvane, tray_demo and popup_demo.
#   CORVANE_WINDOWS_BUILD_DIR   build directory of the Windows target (build/windows)
# The stand-in control API listens on the product's fixed port 127.0.0.1:8879: the tray talks to
# no other. Nothing else may listen there while this runs.
set -euo pipefail
[[ $# == 1 ]] || { echo "usage: $0 <output folder>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
win=$(realpath -m "${CORVANE_WINDOWS_BUILD_DIR:-$root/build/windows}")
exe=$win/src/app/corvane.exe
demo=$win/tests/trayapp/tray_demo.exe
popup=$win/tests/notify/popup_demo.exe
for f in "$exe" "$demo" "$popup"; do
  [[ -f $f ]] || { echo "$0: $f is missing; build the windows targets corvane, tray_demo and popup_demo" >&2; exit 1; }
done
for tool in Xvfb xdotool xwd convert python3 wine; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
export WINEPREFIX=$win/wine-screens WINEDEBUG=-all

# A free display number.
n=90
while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1000x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1

# The prefix is made with this display, so that its desktop process has one. The installation's
# console address gives the menu its "Web Panelini Aç" item.
sh "$root/cmake/wine-run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\Corvane' /v ConsoleURL /d https://panel.kurum.example/api/v1 /f \
  >/dev/null 2>&1

# The stand-in control API: protection on; the first events answer holds old events (never shown),
# every later one a new block whose reason has quotes, "<" and "&".
cat >"$work/control.py" <<'PY'
import json, sys
from http.server import BaseHTTPRequestHandler, HTTPServer
polls = 0
class H(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def reply(self, body):
        data = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        global polls
        if self.path == "/status":
            return self.reply({"running": True, "protection": True, "version": "2.2",
                               "settings": {"llm_enabled": True, "llm_model": "gemma3:4b",
                                            "llm_base_url": "http://127.0.0.1:11434", "llm_timeout": 20}})
        if self.path.startswith("/events"):
            polls += 1
            if polls == 1:
                return self.reply({"seq": 3, "events": None})
            ev = {"seq": 4, "ts": 1765958400, "host": "chatgpt.com", "popup": True,
                  "reasons": ['Gizli proje adı "Kuzey <Yıldızı>" & \'müşteri\' listesi',
                              "T.C. Kimlik Numarası"]}
            after = int(self.path.split("after=")[-1] or 0)
            return self.reply({"seq": 4, "events": [ev] if after < 4 else None})
        self.send_response(404); self.end_headers()
HTTPServer(("127.0.0.1", 8879), H).serve_forever()
PY
python3 "$work/control.py" &
control=$!
pids+=($control)

# The whole screen, and the lower right corner (notification area, menu, dialogs) twice enlarged.
shot() {  # <name>
  xwd -root -silent -display "$DISPLAY" | convert xwd:- "$out/$1.png"
  convert "$out/$1.png" -crop 500x400+500+300 +repage -scale 200% "$out/$1-zoom.png"
  echo "$out/$1.png"
}

# Clicks the tray's shield in the taskbar's notification area, found by its fill colour.
click_icon() {
  local spot
  for _ in $(seq 40); do
    xwd -root -silent -display "$DISPLAY" | convert xwd:- "$work/screen.png"
    spot=$(convert "$work/screen.png" -crop 1000x60+0+640 +repage txt:- |
      grep -m1 -iE '#(2DAA5A|C84646)' | cut -d: -f1) || true
    if [[ -n $spot ]]; then
      icon_x=${spot%,*}
      icon_y=$((${spot#*,} + 640 + 4))
      xdotool mousemove "$icon_x" "$icon_y" click 1
      # Off the icon, so that its tooltip does not cover the menu.
      sleep 1
      xdotool mousemove 300 300
      sleep 1
      return 0
    fi
    sleep 0.5
  done
  echo "$0: the tray icon did not appear" >&2
  return 1
}

# A new desktop for each picture: the same virtual desktop with its taskbar, one program on it,
# whose log lines are kept beside the pictures.
desktop() {  # <log name> <program> [args...]
  local log=$out/$1.log
  shift
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wine explorer /desktop=shell,1000x700 "$@" >"$log" 2>&1 &
  pids+=($!)
}

desktop tray "$exe" tray
sleep 4
click_icon && shot 1-tray-menu-logged-out
# "Yönetici Girişi…", the third line from the bottom of the logged-out menu, which opens above
# and left of the pointer: its password prompt (the native dialog: Wine has no PowerShell).
xdotool mousemove $((icon_x - 170)) $((icon_y - 63)) click 1
sleep 4
shot 5-login-password-prompt
xdotool key Escape
# The first events poll set the mark; a later one brings the new block, whose popup the tray's
# log shows Wine's script host refusing.
sleep 2

# The same popup's script in the ANSI code page of a Turkish Wine.
LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8 desktop block-popup "$popup"
sleep 4
shot 3-block-popup

desktop tray-demo "$demo" logged-in
sleep 4
click_icon && shot 2-tray-menu-logged-in

desktop confirm-uninstall "$exe" confirm-uninstall
sleep 6
shot 4-password-prompt

# The service gone: red shield, "Servise bağlanılamıyor", the start tooltip kept.
kill "$control"
desktop tray-service-down "$exe" tray
sleep 4
click_icon && shot 6-tray-menu-service-down
