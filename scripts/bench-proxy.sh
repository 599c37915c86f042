#!/usr/bin/env bash
# Our intercepting proxy measured in one run beside three references on this machine, all on
# loopback against the same fake AI service (HTTPS, test root):
#   direct     client -> service, no proxy
#   ours       client -> our proxy (CONNECT, our leaf, inspection hook with pattern and rule
#              layers) -> service
#   relay      the same proxy for a host outside the AI list: the hook lets it through unread, so
#              this is what our relay costs without the analysis
#   mitmproxy  client -> mitmdump (CONNECT, its leaf, verifying the service) -> service
#   nginx      client -> nginx (TLS-terminating reverse proxy, keep-alive both sides, verifying
#              the service) -> service; no interception: the ceiling
# Prints a Markdown table. Absolute figures depend on the machine; compare within one run.
#
#   scripts/bench-proxy.sh            # full matrix, ~10-15 minutes
#   DURATION=3 WARMUP=1 SAMPLES=20 scripts/bench-proxy.sh   # quick look
#   TARGETS="direct ours relay" BUILD=<another build> SKIP_BUILD=1 scripts/bench-proxy.sh
#       # only our columns, with the programs of a build made elsewhere (an older tree, to compare)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/bench-common.sh"
BUILD=${BUILD:-$ROOT/build/linux-release}
DURATION=${DURATION:-8}
WARMUP=${WARMUP:-2}
SAMPLES=${SAMPLES:-50}
CLIENT_THREADS=${CLIENT_THREADS:-1}
BODIES=${BODIES:-"2048 102400"}
CONNS=${CONNS:-"1 8 64"}
HOST=api.openai.com

# --- packages (Debian's) ---
missing=()
command -v mitmdump >/dev/null || missing+=(mitmproxy)
[ -x /usr/sbin/nginx ] || command -v nginx >/dev/null || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get install -y "${missing[@]}" >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# --- build (Release, only the two benchmark programs) ---
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  configure_release "$BUILD"
  cmake --build "$BUILD" -j2 --target load_client guard_harness >/dev/null
fi
CLIENT=$BUILD/bench/load_client
HARNESS=$BUILD/bench/guard_harness

# --- processes, all ended on exit ---
start_work bench-proxy

wait_for() {  # file, what
  for _ in $(seq 1 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "bench-proxy: $2 did not start (see $WORK)" >&2
  exit 1
}
wait_port() {  # port, what
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench-proxy: $2 is not listening on $1" >&2
  exit 1
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
envval() { sed -n "s/^$2=//p" "$1"; }
kv() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# The service and our proxy in processes of their own, so that the proxy's memory is its own.
"$HARNESS" --dir "$WORK" --role upstream >"$WORK/upstream.log" 2>&1 &
pids+=($!)
wait_for "$WORK/upstream.env" "the fake service"
"$HARNESS" --dir "$WORK" --role proxy >"$WORK/proxy.log" 2>&1 &
pids+=($!)
PROXY_PID=$!
wait_for "$WORK/proxy.env" "our proxy"
UPSTREAM=$(envval "$WORK/upstream.env" upstream)
UPORT=${UPSTREAM##*:}
OURS=$(envval "$WORK/proxy.env" proxy)
OUR_ROOT=$(envval "$WORK/proxy.env" root)
UNINSPECTED=$(envval "$WORK/proxy.env" uninspected)
CA=$WORK/ca.pem

# mitmproxy: forward proxy, verifying the service against the test root. The client asks for
# CONNECT 127.0.0.1:<port> (nothing resolves the AI names here) with the AI name as SNI, which
# mitmproxy passes on and checks the service's certificate against.
MPORT=$(free_port)
mkdir -p "$WORK/mitm"
mitmdump --listen-host 127.0.0.1 --listen-port "$MPORT" --set confdir="$WORK/mitm" \
  --set ssl_verify_upstream_trusted_ca="$CA" -q >"$WORK/mitm.log" 2>&1 &
pids+=($!)
MITM_PID=$!
wait_port "$MPORT" mitmdump
wait_for "$WORK/mitm/mitmproxy-ca-cert.pem" "mitmdump's root"
MITM_CA=$WORK/mitm/mitmproxy-ca-cert.pem

# nginx: private prefix and configuration, in the foreground, not the system service.
NPORT=$(free_port)
N=$WORK/nginx
mkdir -p "$N/logs" "$N/tmp"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$N/nginx.conf" <<EOF
$user_line
worker_processes 2;
error_log $N/logs/error.log warn;
pid $N/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $N/tmp/body;
  proxy_temp_path $N/tmp/proxy;
  fastcgi_temp_path $N/tmp/fastcgi;
  uwsgi_temp_path $N/tmp/uwsgi;
  scgi_temp_path $N/tmp/scgi;
  client_max_body_size 16m;
  client_body_buffer_size 256k;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  upstream ai {
    server $UPSTREAM;
    keepalive 128;
    keepalive_requests 1000000;
  }
  server {
    listen 127.0.0.1:$NPORT ssl;
    server_name $HOST;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    location / {
      proxy_pass https://ai;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $HOST;
      proxy_ssl_server_name on;
      proxy_ssl_name $HOST;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $CA;
      proxy_ssl_session_reuse on;
    }
  }
}
EOF
"$NGINX" -p "$N" -c "$N/nginx.conf" -g 'daemon off;' 2>"$N/logs/stderr.log" &
pids+=($!)
NGINX_PID=$!
wait_port "$NPORT" nginx

args_for() {  # target -> load_client arguments
  local host=$HOST
  [ "$1" = relay ] && host=$UNINSPECTED
  printf -- '--host %s ' "$host"
  case $1 in
    direct) echo "--connect $UPSTREAM --ca $CA" ;;
    ours | relay) echo "--proxy $OURS --ca $OUR_ROOT" ;;
    mitmproxy) echo "--proxy 127.0.0.1:$MPORT --connect-target 127.0.0.1:$UPORT --ca $MITM_CA" ;;
    nginx) echo "--connect 127.0.0.1:$NPORT --ca $CA" ;;
  esac
}
# CPU time (user + system, clock ticks) of the processes serving a target: what each proxy costs
# per request, a figure the shared cores do not blur as much as requests per second.
procs_of() {
  case $1 in
    direct) echo "" ;;
    ours | relay) echo "$PROXY_PID" ;;
    mitmproxy) echo "$MITM_PID" ;;
    nginx) echo "$NGINX_PID $(pgrep -P "$NGINX_PID" | tr '\n' ' ')" ;;
  esac
}
cpu_ticks() {
  local p
  for p in "$@"; do cat /proc/"$p"/task/*/stat 2>/dev/null; done |
    awk '{ s += $14 + $15 } END { print s + 0 }'
}
TICK_US=$((1000000 / $(getconf CLK_TCK)))
vmhwm_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }

echo "bench-proxy: load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A R
TARGETS=${TARGETS:-"direct ours relay mitmproxy nginx"}
PEAK_KB=""
for body in $BODIES; do
  for c in $CONNS; do
    for t in $TARGETS; do
      measure_rss=0
      if [ "$t" = ours ] && [ "$c" = 64 ] && [ "$body" = 102400 ]; then
        measure_rss=1
        # Resets the peak resident size, so that VmHWM is this run's own.
        echo 5 >"/proc/$PROXY_PID/clear_refs" 2>/dev/null || true
      fi
      procs=$(procs_of $t)
      # shellcheck disable=SC2086
      cpu0=$(cpu_ticks $procs)
      # shellcheck disable=SC2046
      line=$("$CLIENT" $(args_for $t) --mode load --body "$body" --conns "$c" \
        --duration "$DURATION" --warmup "$WARMUP" --threads "$CLIENT_THREADS")
      # shellcheck disable=SC2086
      cpu1=$(cpu_ticks $procs)
      [ $measure_rss = 1 ] && PEAK_KB=$(vmhwm_kb "$PROXY_PID")
      total=$(kv "$line" total)
      cpu_us="-"
      [ -n "$procs" ] && [ "${total:-0}" -gt 0 ] &&
        cpu_us=$(( (cpu1 - cpu0) * TICK_US / total ))
      line+=" cpu_us=$cpu_us"
      echo "bench-proxy: $t $line" >&2
      R[$t,$body,$c]=$line
    done
  done
done

# First request on a fresh connection to a host not seen before (ours mints a leaf for it).
FIRST_DIRECT=$("$CLIENT" $(args_for direct) --mode first --samples "$SAMPLES" \
  --fresh-domain bench.test)
FIRST_OURS=$("$CLIENT" $(args_for ours) --mode first --samples "$SAMPLES" \
  --fresh-domain bench.test)
echo "bench-proxy: first direct $FIRST_DIRECT / ours $FIRST_OURS" >&2
# Time to the first server-sent event on a kept-alive connection.
declare -A SSE
for t in direct ours mitmproxy; do
  SSE[$t]=$("$CLIENT" $(args_for $t) --mode sse --samples "$SAMPLES")
  echo "bench-proxy: sse $t ${SSE[$t]}" >&2
done
PEAK_ALL_KB=$(vmhwm_kb "$PROXY_PID")
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

# --- report ---
ratio() { awk -v a="$1" -v b="$2" -v m="$3" 'BEGIN { if (b + 0 == 0) print "n/a"; else printf "%.*f\n", (m == "%" ? 0 : 1), (m == "%" ? 100 * a / b : a / b) }'; }
echo
echo "rps: requests per second; p50/p99: latency in ms; CPU: the serving process's CPU time per request in µs; relay: ours for a host it does not inspect"
echo
echo "| body | conns | direct rps | p50/p99 | ours rps | p50/p99 | CPU | relay rps | p50/p99 | CPU | mitmproxy rps | p50/p99 | CPU | nginx rps | p50/p99 | CPU | ours % nginx | relay % nginx | ours × mitmproxy |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for body in $BODIES; do
  for c in $CONNS; do
    row="| $((body / 1024)) KiB | $c "
    for t in direct ours relay mitmproxy nginx; do  # a target left out stays empty
      l=${R[$t,$body,$c]:-}
      e=$(kv "$l" errors)
      row+="| $(kv "$l" rps)$([ -n "$e" ] && [ "$e" != 0 ] && echo " (err $e)") | $(kv "$l" p50_ms) / $(kv "$l" p99_ms) "
      [ $t != direct ] && row+="| $(kv "$l" cpu_us) "
    done
    ours=$(kv "${R[ours,$body,$c]:-}" rps)
    nginx=$(kv "${R[nginx,$body,$c]:-}" rps)
    row+="| $(ratio "$ours" "$nginx" %) % | $(ratio "$(kv "${R[relay,$body,$c]:-}" rps)" "$nginx" %) % | $(ratio "$ours" "$(kv "${R[mitmproxy,$body,$c]:-}" rps)" x) × |"
    echo "$row"
  done
done
echo
first_body=${BODIES%% *}
if [[ " $CONNS " == *" 1 "* ]]; then
  d=$(kv "${R[direct,$first_body,1]:-}" p50_ms)
  o=$(kv "${R[ours,$first_body,1]:-}" p50_ms)
  echo "- added p50 at 1 connection, $((first_body / 1024)) KiB: $(awk -v a="$o" -v b="$d" 'BEGIN { printf "%.3f", a - b }') ms (ours $o, direct $d)"
fi
fd=$(kv "$FIRST_DIRECT" median_ms)
fo=$(kv "$FIRST_OURS" median_ms)
phases() { echo "connect $(kv "$1" connect_ms), CONNECT $(kv "$1" tunnel_ms), TLS $(kv "$1" tls_ms), request $(kv "$1" request_ms)"; }
echo "- first request to a new host (median of $SAMPLES; connect, CONNECT, handshake, request): direct $fd ms, ours $fo ms, ratio $(ratio "$fo" "$fd" x) × (errors: direct $(kv "$FIRST_DIRECT" errors), ours $(kv "$FIRST_OURS" errors))"
echo "  - medians of the steps in ms: direct $(phases "$FIRST_DIRECT"); ours $(phases "$FIRST_OURS")"
echo "- first SSE event (median of $SAMPLES): direct $(kv "${SSE[direct]}" median_ms) ms, ours $(kv "${SSE[ours]}" median_ms) ms, mitmproxy $(kv "${SSE[mitmproxy]}" median_ms) ms (errors: $(kv "${SSE[direct]}" errors)/$(kv "${SSE[ours]}" errors)/$(kv "${SSE[mitmproxy]}" errors))"
[ -n "$PEAK_KB" ] && echo "- our proxy's peak RSS during the 64-connection 100 KiB run: $((PEAK_KB / 1024)) MiB ($PEAK_KB kB)"
echo "- our proxy's peak RSS over the whole run: $((PEAK_ALL_KB / 1024)) MiB ($PEAK_ALL_KB kB)"
echo "- load average: start $LOAD_START, end $LOAD_END; $(nproc) CPUs; ${DURATION}s per cell after ${WARMUP}s warm-up; client threads $CLIENT_THREADS"
