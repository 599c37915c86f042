#!/usr/bin/env bash
# Builds both targets from scratch or incrementally and runs every test: the Linux build natively
# (preset linux), the Windows build under Wine (preset windows). Sums the GoogleTest XML reports
# and prints "<target>: N passed, N failed" per target, then the totals "N passed, N failed" as the
# last line. Exits non-zero when a build or a test failed on either target, or when no test ran.
# Run as root on Debian 12: missing packages and the Windows libraries are installed first.
#   CORVANE_JOBS                parallel build jobs (2)
#   CORVANE_LINUX_BUILD_DIR     build directory of the Linux target (build/linux)
#   CORVANE_WINDOWS_BUILD_DIR   build directory of the Windows target (build/windows)
#   CORVANE_TSAN                0: skip the concurrency tests under ThreadSanitizer (run by default)
#   CORVANE_TSAN_BUILD_DIR      build directory of the ThreadSanitizer run (build/linux-tsan)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
jobs=${CORVANE_JOBS:-2}
linux_dir=$(realpath -m "${CORVANE_LINUX_BUILD_DIR:-build/linux}")
windows_dir=$(realpath -m "${CORVANE_WINDOWS_BUILD_DIR:-build/windows}")
tsan_dir=$(realpath -m "${CORVANE_TSAN_BUILD_DIR:-build/linux-tsan}")

# The concurrency tests that also run under ThreadSanitizer: "<executable> <GoogleTest filter>".
# The exhaustive differential test stays out: it tests agreement, not threads, and would take long.
tsan_tests=(
  "net/net_tests *"
  "analyzer/analyzer_tests *-DetectorDifferential.*"
  "mitm/mitm_proxy_tests *"
  "proxy/proxy_server_tests *"
  "engine/engine_tests *"
  "control/control_tests *"
  "cloud/cloud_tests *"
  "trayapp/trayapp_tests *"
)

failed_targets=()
total_passed=0
total_failed=0

phase() {
  echo "== $*"
}

# configure <preset> <dir> / build <preset> <dir>: output goes to <dir>/build.log. The build keeps
# going past a failed target, so that the tests of every other area still run.
configure() {
  mkdir -p "$2"
  if cmake --preset "$1" -B "$2" >"$2/build.log" 2>&1; then return 0; fi
  tail -n 40 "$2/build.log"
  phase "$1: configure failed (details: $2/build.log)"
  return 1
}

build() {
  local preset=$1 dir=$2 start=$SECONDS
  if cmake --build "$dir" -j "$jobs" -- -k 0 >>"$dir/build.log" 2>&1; then
    phase "$preset: built ($((SECONDS - start)) s)"
    return 0
  fi
  grep -E -A 12 '^FAILED: ' "$dir/build.log" | head -n 120
  phase "$preset: build failed ($((SECONDS - start)) s; details: $dir/build.log)"
  return 1
}

# run_ctest <name> <dir> [jobs]: runs the tests with fresh reports; returns ctest's status.
run_ctest() {
  local name=$1 dir=$2 start=$SECONDS rc=0
  rm -rf "$dir/test-reports" "$dir/Testing/Temporary/LastTestsFailed.log"
  mkdir -p "$dir/test-reports"
  ctest --test-dir "$dir" -j "${3:-$jobs}" --output-on-failure --no-tests=error --timeout 900 ||
    rc=$?
  phase "$name: tests ran ($((SECONDS - start)) s)"
  return $rc
}

# run_tsan <dir>: builds the executables of tsan_tests and runs them with their filters, each
# writing a GoogleTest report; returns non-zero when one failed or did not run.
run_tsan() {
  local dir=$1 start=$SECONDS rc=0 entry exe filter name
  rm -rf "$dir/test-reports"
  mkdir -p "$dir/test-reports"
  : >"$dir/tsan-failed.log"
  for entry in "${tsan_tests[@]}"; do
    exe=${entry%% *}
    filter=${entry#* }
    name=$(basename "$exe")
    if ! TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout 900 "$dir/tests/$exe" \
      --gtest_filter="$filter" --gtest_output="xml:$dir/test-reports/$name.xml" \
      >"$dir/$name.log" 2>&1; then
      tail -n 60 "$dir/$name.log"
      echo "x:$name" >>"$dir/tsan-failed.log"
      rc=1
    fi
  done
  phase "linux-tsan: tests ran ($((SECONDS - start)) s)"
  return $rc
}

# Windows tests share one Wine prefix in the build directory, made by the toolchain's emulator
# (cmake/wine-run.sh) on first use; making it takes long enough to time a test out, so it happens
# here. A persistent wineserver then spares every test executable the start of the server and of
# the prefix's background processes.
wine_up() {
  local start=$SECONDS
  export WINEPREFIX=$windows_dir/wine WINEDEBUG=-all
  wineserver -k 2>/dev/null || true
  if [[ ! -f $WINEPREFIX/.corvane-ready ]]; then
    sh cmake/wine-run.sh "$WINEPREFIX" cmd /c exit >/dev/null
    phase "wine: prefix ready ($((SECONDS - start)) s)"
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
}

wine_down() {
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then
    wineserver -k 2>/dev/null || true
  fi
}
trap wine_down EXIT

# summarize <name> <dir> <ctest status> <build status>: prints the target's line and adds it to
# the totals. An executable that ctest saw fail without a failure in its report (not built, crash,
# sanitizer report at exit) counts as one failed test, and so do an executable that wrote no
# report and a failed build.
summarize() {
  local name=$1 dir=$2 ctest_rc=$3 build_rc=$4 counts passed failed skipped extra=0 t
  local failed_list=${5:-$dir/Testing/Temporary/LastTestsFailed.log}
  counts=$(find "$dir/test-reports" -name '*.xml' -print0 2>/dev/null | xargs -0 -r cat | awk '
    function close_case() {
      if (open) { if (st == "fail") f++; else if (st == "skip") s++; else if (st == "pass") p++ }
      open = 0
    }
    /<testcase / {
      close_case(); open = 1; st = "pass"
      if ($0 ~ /result="skipped"/) st = "skip"
      else if ($0 ~ /status="notrun"/ || $0 ~ /result="suppressed"/) st = "none"
      if ($0 ~ /\/>[ \t]*$/) close_case()
      next
    }
    open && /<failure/ { st = "fail" }
    /<\/testcase>/ { close_case() }
    END { close_case(); printf "%d %d %d\n", p, f, s }')
  read -r passed failed skipped <<<"$counts"
  if ((ctest_rc != 0)) && [[ -f $failed_list ]]; then
    while IFS=: read -r _ t; do
      [[ -n $t ]] || continue
      if [[ ! -f $dir/test-reports/$t.xml ]] || ! grep -q '<failure' "$dir/test-reports/$t.xml"; then
        echo "$name: $t failed (no report, or no failed test in its report)"
        extra=$((extra + 1))
      fi
    done <"$failed_list"
  elif ((ctest_rc != 0)); then
    extra=1
  elif [[ -z ${5:-} ]]; then
    # A test program that crashes under Wine still ends with status 0 (its crash handler does),
    # so ctest says it passed: its missing report is then the only sign.
    local report
    while read -r report; do
      [[ -f $dir/test-reports/$report ]] && continue
      echo "$name: ${report%.xml} wrote no report (it crashed or did not run)"
      extra=$((extra + 1))
    done < <(ctest --test-dir "$dir" -N -V 2>/dev/null |
      grep -o -- '--gtest_output=xml:[^ "]*' | sed 's|.*/||' | sort -u)
  fi
  if ((build_rc != 0)); then
    echo "$name: build failed"
    extra=$((extra + 1))
  fi
  failed=$((failed + extra))
  local line="$name: $passed passed, $failed failed"
  ((skipped == 0)) || line+=", $skipped skipped"
  echo "$line"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  if ((failed > 0 || passed == 0)); then failed_targets+=("$name"); fi
}

# A target that does not configure counts as one failed test, so that the totals never read as
# success.
configure_failed() {
  echo "$1: 0 passed, 1 failed (not configured)"
  total_failed=$((total_failed + 1))
  failed_targets+=("$1")
}

phase "packages"
bash scripts/install-deps.sh
phase "windows libraries"
bash scripts/build-windows-deps.sh

phase "linux: building ($linux_dir)"
if configure linux "$linux_dir"; then
  built=0 rc=0
  build linux "$linux_dir" || built=$?
  run_ctest linux "$linux_dir" || rc=$?
  summarize linux "$linux_dir" "$rc" "$built"
else
  configure_failed linux
fi

# The lock rules the code states in annotations, checked by Clang (GCC has no such analysis). It
# needs only the Linux configuration's compile commands.
if [[ -f $linux_dir/compile_commands.json ]]; then
  phase "thread-safety: checking"
  start=$SECONDS
  if python3 scripts/check-thread-safety.py "$linux_dir" "$jobs"; then
    phase "thread-safety: passed ($((SECONDS - start)) s)"
  else
    phase "thread-safety: failed ($((SECONDS - start)) s)"
    total_failed=$((total_failed + 1))
    failed_targets+=(thread-safety)
  fi
fi

if [[ ${CORVANE_TSAN:-1} == 0 ]]; then
  phase "linux-tsan: skipped (CORVANE_TSAN=0)"
elif phase "linux-tsan: building ($tsan_dir)" && configure linux-tsan "$tsan_dir"; then
  built=0 rc=0 targets=()
  for entry in "${tsan_tests[@]}"; do
    exe=${entry%% *}
    targets+=(--target "$(basename "$exe")")
  done
  start=$SECONDS
  if cmake --build "$tsan_dir" -j "$jobs" "${targets[@]}" -- -k 0 >>"$tsan_dir/build.log" 2>&1; then
    phase "linux-tsan: built ($((SECONDS - start)) s)"
  else
    grep -E -A 12 '^FAILED: ' "$tsan_dir/build.log" | head -n 120
    phase "linux-tsan: build failed ($((SECONDS - start)) s; details: $tsan_dir/build.log)"
    built=1
  fi
  run_tsan "$tsan_dir" || rc=$?
  summarize linux-tsan "$tsan_dir" "$rc" "$built" "$tsan_dir/tsan-failed.log"
else
  configure_failed linux-tsan
fi

phase "windows: building ($windows_dir)"
if configure windows "$windows_dir"; then
  built=0 rc=0
  build windows "$windows_dir" || built=$?
  wine_up
  # One at a time under Wine: the suites share one prefix and its registry.
  run_ctest windows "$windows_dir" 1 || rc=$?
  wine_down
  summarize windows "$windows_dir" "$rc" "$built"
else
  configure_failed windows
fi

echo "$total_passed passed, $total_failed failed"
if ((${#failed_targets[@]})); then
  exit 1
fi
