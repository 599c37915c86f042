#!/usr/bin/env bash
# A real browser guarded by Corvane, all on loopback: headless Chromium takes its proxy from the
# product's auto-config server, trusts our root through a throw-away NSS database, and opens a chat
# page on chatgpt.com (the fake AI service of bench/guard_harness, reached through our proxy with
# the product's inspection) whose form posts itself on load: once with a Turkish identity number,
# once with harmless text. Checks that the first ends on our block page and never reaches the
# service, and that the second does; saves both final pages as screenshots.
#
#   scripts/browser-guard.sh [output dir]     (default: build/browser-guard)
#   BUILD=...   the build tree (default: build/linux-release)
#
# Chromium accepts an SPKI allow-list flag instead of an NSS database, but it compares only the
# certificates the server sends, and our proxy sends its leaf without the root: the root's hash
# never matches.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/bench-common.sh"
BUILD=${BUILD:-$ROOT/build/linux-release}
OUT=$(realpath -m "${1:-$ROOT/build/browser-guard}")
HOST=chatgpt.com
BLOCK_HEADLINE="Gönderim Engellendi"
BLOCK_HINT="KVKK kapsamında kişisel veri"
PASSED_HEADLINE="İstek ulaştı"
IDENTITY=10000000146          # in the personal-data prompt (valid check digits)
HARMLESS_MARK="prompt=Merhaba" # how the harmless prompt starts on the wire (form-encoded)

say() { echo "browser-guard: $*"; }
die() { echo "browser-guard: FAILED: $*" >&2; exit 1; }

# --- packages (Debian's) ---
need=()
command -v chromium >/dev/null || need+=(chromium)
command -v certutil >/dev/null || need+=(libnss3-tools)
# The block page's shield icon is an emoji; without a colour emoji font it shows as an empty box.
fc-list 2>/dev/null | grep -qi emoji || need+=(fonts-noto-color-emoji)
if ((${#need[@]})); then
  say "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null ||
    { as_root apt-get update -qq && as_root apt-get install -y -qq --no-install-recommends \
      "${need[@]}" >/dev/null; }
fi

# --- build (Release, the harness only) ---
configure_release "$BUILD"
cmake --build "$BUILD" -j2 --target guard_harness >/dev/null
HARNESS=$BUILD/bench/guard_harness

# --- processes, all ended on exit ---
start_work browser-guard

"$HARNESS" --dir "$WORK" --pages --pac >"$WORK/harness.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$WORK/proxy.env" ] && break; sleep 0.1; done
[ -s "$WORK/proxy.env" ] || { cat "$WORK/harness.log" >&2; die "the harness did not start"; }
envval() { sed -n "s/^$2=//p" "$1"; }
PAC=$(envval "$WORK/proxy.env" pac)
OUR_ROOT=$(envval "$WORK/proxy.env" root)
RECEIVED=$(envval "$WORK/upstream.env" received)
if [ -z "$PAC" ] || [ ! -s "$OUR_ROOT" ] || [ -z "$RECEIVED" ]; then
  die "proxy.env / upstream.env incomplete"
fi
say "proxy $(envval "$WORK/proxy.env" proxy), auto-config $PAC"

# Chromium reads user-added roots from the NSS database under $HOME; this HOME is thrown away.
export HOME=$WORK/home
mkdir -p "$HOME/.pki/nssdb"
certutil -d "sql:$HOME/.pki/nssdb" -N --empty-password
certutil -d "sql:$HOME/.pki/nssdb" -A -n "Corvane test root" -t "C,," -i "$OUR_ROOT"

# One page load, screenshot of the final page into $OUT/$2 and its DOM into $WORK/$1.dom. Every
# name but the loopback address fails to resolve, so a request that bypassed our proxy (the
# auto-config's DIRECT fallback) would fail instead of reaching a network.
browse() {  # text kind, screenshot name
  timeout 120 chromium --headless=new --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --no-default-browser-check --disable-background-networking \
    --disable-component-update --disable-sync --disable-default-apps --hide-scrollbars \
    --user-data-dir="$WORK/profile-$1" --proxy-pac-url="$PAC" \
    --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
    --window-size=1280,900 --virtual-time-budget=8000 --screenshot="$OUT/$2" --dump-dom \
    "https://$HOST/chat?text=$1" >"$WORK/$1.dom" 2>"$WORK/$1.chromium.log" || {
    tail -n 20 "$WORK/$1.chromium.log" >&2
    die "chromium failed on the $1 page"
  }
  [ -s "$OUT/$2" ] || die "no screenshot for the $1 page"
}

mkdir -p "$OUT"
rm -f "$OUT/block-page.png" "$OUT/passed-page.png"
browse personal block-page.png
browse harmless passed-page.png
cp "$WORK/personal.dom" "$OUT/block-page.html"
cp "$WORK/harmless.dom" "$OUT/passed-page.html"
cp "$WORK/harness.log" "$OUT/harness.log"
touch "$RECEIVED"
cp "$RECEIVED" "$OUT/received.log"

# --- checks ---
fail=0
check() {  # description, then the test command
  local what=$1
  shift
  if "$@"; then say "ok    $what"; else say "FAIL  $what"; fail=1; fi
}
labels=$(grep -o '<li>[^<]*</li>' "$WORK/personal.dom" | sed 's:</\?li>::g' | paste -sd ',' || true)
check "personal data: the browser shows our block page (\"$BLOCK_HEADLINE\"; ${labels:-no labels})" \
  grep -qF "$BLOCK_HEADLINE" "$WORK/personal.dom"
check "personal data: the page explains why (\"$BLOCK_HINT\")" \
  grep -qF "$BLOCK_HINT" "$WORK/personal.dom"
check "personal data: the proxy logged the block for $HOST" \
  grep -qF "ENGELLENDI | $HOST" "$WORK/harness.log"
check "personal data: the service never received the identity number" \
  bash -c "! grep -qF '$IDENTITY' '$RECEIVED'"
check "harmless text: the browser shows the service's answer (\"$PASSED_HEADLINE\")" \
  grep -qF "$PASSED_HEADLINE" "$WORK/harmless.dom"
check "harmless text: the service received the prompt" \
  grep -qF "$HARMLESS_MARK" "$RECEIVED"
say "screenshots: $OUT/block-page.png, $OUT/passed-page.png"
if [ $fail != 0 ]; then
  say "RESULT: FAILED (pages, proxy log and received bodies in $OUT)"
  exit 1
fi
say "RESULT: OK"
