#!/usr/bin/env bash
# What one proxied request costs our proxy in instructions, counted by valgrind's callgrind: unlike
# requests per second or CPU time, the count does not move with what else the shared machine
# runs, so that two builds (before and after a change) compare on a few per cent. The proxy runs
# under callgrind with counting off; once the load client's connections are set up, counting runs
# for a while, and the count is divided by the requests that passed in that window. Inspected
# (ours) and uninspected (relay) requests, 2 KiB bodies, one and eight connections.
#
#   scripts/bench-proxy-instructions.sh <build dir> [<build dir> ...]   # linux-release builds
#   ROUNDS=3 DURATION=4 scripts/bench-proxy-instructions.sh build/linux-release /tmp/old/build
# Each build needs bench/guard_harness and bench/load_client; builds take turns in every round.
set -euo pipefail

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-4}
BODY=${BODY:-2048}
HOST=api.openai.com
[ $# -ge 1 ] || { echo "usage: $0 <build dir> [<build dir> ...]" >&2; exit 2; }
source "$(dirname "$0")/bench-common.sh"
# valgrind from Debian's packages, installed when missing.
command -v valgrind >/dev/null || as_root apt-get install -y -qq valgrind >/dev/null
start_work bench-proxy-instructions

wait_for() {  # file
  for _ in $(seq 1 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "bench-proxy-instructions: $1 did not appear" >&2
  exit 1
}
envval() { sed -n "s/^$2=//p" "$1"; }
kv() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# Requests in a callgrind profile: calls of the function every proxied request passes once
# (recording its head for the hooks), wherever they came from.
requests_in() {
  python3 - "$@" <<'PY'
import re, sys
names, total, current = {}, 0, None
for path in sys.argv[1:]:
    for line in open(path, errors="replace"):
        m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(2):
                names[m.group(1)] = m.group(2)
            current = names.get(m.group(1), "") if line.startswith("cfn=") else None
            continue
        if line.startswith("calls=") and current and "mitm::RecordRequest(" in current:
            total += int(line.split("=")[1].split()[0])
print(total)
PY
}

# One measurement: build, target (ours|relay), connections -> "instructions per request". The
# client runs throughout; counting covers a window after its connections are set up, so that
# handshakes stay out of the figure.
measure() {
  local build=$1 target=$2 conns=$3 dir
  dir=$(mktemp -d "$WORK/run.XXXXXX")
  "$build/bench/guard_harness" --dir "$dir" --role upstream >"$dir/upstream.log" 2>&1 &
  local upstream=$!
  pids+=("$upstream")
  wait_for "$dir/upstream.env"
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dir/callgrind.out" \
    "$build/bench/guard_harness" --dir "$dir" --role proxy >"$dir/proxy.log" 2>&1 &
  local proxy=$!
  pids+=("$proxy")
  wait_for "$dir/proxy.env"
  local host=$HOST
  [ "$target" = relay ] && host=$(envval "$dir/proxy.env" uninspected)
  "$build/bench/load_client" --host "$host" --proxy "$(envval "$dir/proxy.env" proxy)" \
    --ca "$(envval "$dir/proxy.env" root)" --mode load --body "$BODY" --conns "$conns" \
    --duration $((DURATION + 8)) --warmup 0 >"$dir/client.log" 2>&1 &
  local client=$!
  pids+=("$client")
  sleep 4  # connections made, leaves minted, pools and caches filled
  callgrind_control -i on "$proxy" >/dev/null 2>&1
  sleep "$DURATION"
  callgrind_control -i off "$proxy" >/dev/null 2>&1
  callgrind_control -d "$proxy" >/dev/null 2>&1
  wait "$client" 2>/dev/null || true
  kill "$proxy" "$upstream" 2>/dev/null || true
  wait "$proxy" "$upstream" 2>/dev/null || true
  local requests instructions
  requests=$(requests_in "$dir"/callgrind.out*)
  instructions=$(cat "$dir"/callgrind.out* | sed -n 's/^totals: *\([0-9]*\).*/\1/p' |
    awk '{ s += $1 } END { print s + 0 }')
  awk -v i="$instructions" -v n="$requests" \
    'BEGIN { if (n > 0) printf "%.0f\n", i / n; else print "n/a" }'
}

declare -A R
for round in $(seq 1 "$ROUNDS"); do
  for target in ours relay; do
    for conns in 1 8; do
      for build in "$@"; do
        v=$(measure "$build" "$target" "$conns")
        echo "bench-proxy-instructions: round $round $target conns=$conns $build: $v" >&2
        R[$build,$target,$conns]+="$v "
      done
    done
  done
done

echo "instructions per request, $((BODY / 1024)) KiB bodies (each round's figure; median last)"
echo
echo "| target | conns | build | rounds | median |"
echo "|---|---|---|---|---|"
for target in ours relay; do
  for conns in 1 8; do
    for build in "$@"; do
      vals=${R[$build,$target,$conns]}
      median=$(tr ' ' '\n' <<<"$vals" | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
      echo "| $target | $conns | $build | $vals| $median |"
    done
  done
done
