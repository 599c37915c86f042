#!/usr/bin/env bash
# Long runs of our intercepting proxy on loopback, its memory read from a process of its own:
#   soak  REQUESTS chat requests (default 100,000) over CONNS kept-alive tunnels, mixed body
#         sizes (200 B to 1.5 MiB, the largest above the inspection limit), a share carrying an
#         identity number (403 expected below the limit), some connections cut mid-request; every
#         answer checked against the id and byte count the service echoes
#   idle  IDLE_CONNS silent connections (half plain, half after CONNECT and TLS), ordinary
#         requests timed meanwhile, then when the proxy closed the silent ones; IDLE_WAVES
#         times (default 2), so that the second wave shows whether the first one's memory is
#         reused
# Prints a summary: requests, errors by kind, lost or mixed answers, the proxy's resident memory
# along the soak, the idle figures. Exits non-zero when an answer was wrong or missing, the
# proxy let personal data through or died.
#
# The proxy's connection caps (per user, in total) answer most of a large idle wave with 503;
# CONN_LIMITS=PERUSER:TOTAL replaces them, so that the cost of each idle connection shows.
#
#   scripts/soak-proxy.sh                                   # full run, ~7 minutes on 2 cores
#   REQUESTS=20000 IDLE_CONNS=2000 scripts/soak-proxy.sh    # smaller
#   CONN_LIMITS=20000:20000 REQUESTS=2000 scripts/soak-proxy.sh  # idle waves past the caps
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/bench-common.sh"
BUILD=${BUILD:-$ROOT/build/linux-release}
REQUESTS=${REQUESTS:-100000}
CONNS=${CONNS:-16}
PII_PERCENT=${PII_PERCENT:-20}
DROP_PERMILLE=${DROP_PERMILLE:-5}
MIX=${MIX:-200:40,2048:30,20480:20,204800:8,1572864:2}
IDLE_CONNS=${IDLE_CONNS:-10000}
IDLE_WAIT=${IDLE_WAIT:-160}  # seconds after the last silent connection opened
IDLE_WAVES=${IDLE_WAVES:-2}
CONN_LIMITS=${CONN_LIMITS:-}
PROGRESS=${PROGRESS:-10000}
[ "$REQUESTS" -lt $((PROGRESS * 2)) ] && PROGRESS=$(((REQUESTS + 9) / 10))

# --- build (Release, only the programs of this run) ---
configure_release "$BUILD"
cmake --build "$BUILD" -j2 --target guard_harness soak_upstream soak_client >/dev/null
HARNESS=$BUILD/bench/guard_harness
UPSTREAM_BIN=$BUILD/bench/soak_upstream
CLIENT=$BUILD/bench/soak_client

# --- processes, all ended on exit ---
start_work soak-proxy

wait_for() {  # file, what
  for _ in $(seq 1 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "soak-proxy: $2 did not start (see $WORK)" >&2
  exit 1
}
kv() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
mib() { awk -v k="$1" 'BEGIN { if (k == "" || k < 0) print "?"; else printf "%.1f", k / 1024 }'; }

# Every silent connection is a descriptor in the proxy as in the client.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt $((IDLE_CONNS + 200)) ]; then
  echo "soak-proxy: descriptor limit $(ulimit -n) is below $((IDLE_CONNS + 200)); lower IDLE_CONNS" >&2
  exit 1
fi

# The echoing service writes ca.pem and upstream.env, which the proxy role reads.
"$UPSTREAM_BIN" --dir "$WORK" >"$WORK/upstream.log" 2>&1 &
UPSTREAM_PID=$!
pids+=("$UPSTREAM_PID")
wait_for "$WORK/upstream.env" "the echoing service"
"$HARNESS" --dir "$WORK" --role proxy ${CONN_LIMITS:+--conn-limits "$CONN_LIMITS"} \
  >"$WORK/proxy.log" 2>&1 &
PROXY_PID=$!
pids+=("$PROXY_PID")
wait_for "$WORK/proxy.env" "our proxy"
proxy_alive() {
  kill -0 "$PROXY_PID" 2>/dev/null && return 0
  echo "soak-proxy: OUR PROXY DIED (log: $WORK/proxy.log)" >&2
  tail -20 "$WORK/proxy.log" >&2
  KEEP_WORK=1
  return 1
}
echo "soak-proxy: load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs" >&2

# --- soak ---
T0=$(date +%s)
soak_rc=0
"$CLIENT" --proxy-env "$WORK/proxy.env" --mode soak --requests "$REQUESTS" --conns "$CONNS" \
  --pii-percent "$PII_PERCENT" --drop-permille "$DROP_PERMILLE" --mix "$MIX" \
  --progress "$PROGRESS" | tee "$WORK/soak.log" >&2 || soak_rc=$?
proxy_alive || exit 1
SOAK=$(grep '^soak ' "$WORK/soak.log" || true)
ERRORS=$(grep '^errors' "$WORK/soak.log" | cut -d' ' -f2- || true)

# --- idle ---
# A second wave shows whether the memory the first one took is reused or lost.
idle_rc=0
IDLES=()
for wave in $(seq 1 "$IDLE_WAVES"); do
  "$CLIENT" --proxy-env "$WORK/proxy.env" --mode idle --idle-conns "$IDLE_CONNS" \
    --idle-wait "$IDLE_WAIT" | tee "$WORK/idle-$wave.log" >&2 || idle_rc=$?
  proxy_alive || exit 1
  IDLES+=("$(grep '^idle-summary ' "$WORK/idle-$wave.log" || true)")
done
T1=$(date +%s)

# The service's own counts: what reached it, printed when it stops.
kill -TERM "$UPSTREAM_PID"
wait "$UPSTREAM_PID" 2>/dev/null || true
UP=$(grep '^upstream ' "$WORK/upstream.log" || true)
WARNINGS=$(grep -c 'UYARI' "$WORK/proxy.log" || true)

# --- report ---
echo
echo "## Soak: $(kv "$SOAK" requests) requests in $(kv "$SOAK" seconds) s ($(kv "$SOAK" rps) rps), $CONNS connections"
echo
echo "- errors by kind: $ERRORS"
echo "- lost answers: $(kv "$SOAK" lost); mixed-up answers (wrong id or byte count): $(kv "$SOAK" mixed)"
echo "- blocked (403, personal data under the limit): $(kv "$SOAK" blocked); answered by the service: $(kv "$SOAK" passed)"
echo "- connections cut mid-request: $(kv "$SOAK" drops); tunnels dialled: $(kv "$SOAK" dials)"
echo "- service: $(kv "$UP" served) requests served, $(kv "$UP" partial) cut requests seen, personal data under the limit that reached it: $(kv "$UP" pii_small)"
grep '^latency' "$WORK/soak.log" | sed 's/^latency /- latency /'
series="start $(mib "$(kv "$SOAK" rss_start_kb)")"
for n in $(tr ' ' '\n' <<<"$SOAK" | sed -n 's/^rss_\([0-9]*\)=.*/\1/p'); do
  series+=", $((n / 1000))k $(mib "$(kv "$SOAK" rss_"$n")")"
done
echo "- proxy RSS (MiB) by requests done: $series"
echo
wave=0
for IDLE in "${IDLES[@]}"; do
  wave=$((wave + 1))
  echo "## Idle wave $wave of ${#IDLES[@]}: $(kv "$IDLE" conns) silent connections ($(kv "$IDLE" tls) after CONNECT+TLS, $(kv "$IDLE" plain) plain), open failures $(kv "$IDLE" open_failures)"
  echo
  echo "- proxy RSS: before $(mib "$(kv "$IDLE" rss_before_kb)") MiB, all open $(mib "$(kv "$IDLE" rss_open_kb)") MiB, peak $(mib "$(kv "$IDLE" rss_peak_kb)") MiB, after they closed $(mib "$(kv "$IDLE" rss_after_kb)") MiB"
  echo "- requests meanwhile: new tunnel + request p50 $(kv "$IDLE" probe_fresh_p50_ms) ms (max $(kv "$IDLE" probe_fresh_max_ms)); on a kept-alive tunnel p50 $(kv "$IDLE" probe_kept_p50_ms) ms (max $(kv "$IDLE" probe_kept_max_ms)); failures $(kv "$IDLE" probe_failures)"
  echo "- plain, nothing sent: $(kv "$IDLE" plain_closed) closed by the proxy after $(kv "$IDLE" plain_close_min_s)/$(kv "$IDLE" plain_close_p50_s)/$(kv "$IDLE" plain_close_max_s) s (min/p50/max), $(kv "$IDLE" plain_still_open) still open"
  echo "- after CONNECT+TLS, no request: $(kv "$IDLE" tls_closed) closed after $(kv "$IDLE" tls_close_min_s)/$(kv "$IDLE" tls_close_p50_s)/$(kv "$IDLE" tls_close_max_s) s (min/p50/max, from the handshake), $(kv "$IDLE" tls_still_open) still open"
  echo
  [ "$(kv "$IDLE" probe_failures)" = 0 ] && [ "$(kv "$IDLE" plain_still_open)" = 0 ] &&
    [ "$(kv "$IDLE" tls_still_open)" = 0 ] || idle_rc=1
done
echo "- proxy warnings logged: $WARNINGS; total $((T1 - T0)) s; load average at end $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
[ "$soak_rc" = 0 ] && [ "$(kv "$SOAK" errors)" = 0 ] || status=1
[ "$(kv "$UP" pii_small)" = 0 ] || status=1
[ "$idle_rc" = 0 ] || status=1
[ $status = 0 ] || KEEP_WORK=1
exit $status
