#!/usr/bin/env bash
# Renders the block page for two labels (one holding "<", which must show escaped) with Debian's
# headless Chromium and saves a PNG screenshot, so that a person can check the page as a browser
# shows it. Usage: scripts/render-block-page.sh [output.png]   (default: build/block-page.png)
# BUILD_DIR selects the build tree to use (default: build/render, configured when missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/block-page.png}")
build=${BUILD_DIR:-$root/build/render}

need=()
command -v chromium >/dev/null || need+=(chromium)
# The page's shield icon is an emoji; without a colour emoji font it shows as an empty box.
fc-list 2>/dev/null | grep -qi "emoji" || need+=(fonts-noto-color-emoji)
if ((${#need[@]})); then
  echo "Kuruluyor: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset linux-release -B "$build" -DCORVANE_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target render_block_page >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/tests/proxy/render_block_page" "chatgpt.com" "TC Kimlik Numarası" \
  "Kurumsal <Gizli> & Özel" >"$tmp/page.html"

mkdir -p "$(dirname "$out")"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$tmp/profile" --screenshot="$out" --window-size=900,700 \
  "file://$tmp/page.html" >"$tmp/chromium.log" 2>&1 || {
  cat "$tmp/chromium.log" >&2
  exit 1
}
[[ -s "$out" ]] || { echo "HATA: ekran görüntüsü oluşmadı" >&2; exit 1; }
echo "$out"
