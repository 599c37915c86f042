# Sourced by the benchmark and demonstration scripts: how they configure a release build, and the
# processes they start, all ended (and their work folder removed) however the script ends.
#
#   source "$ROOT/scripts/bench-common.sh"
#   configure_release "$BUILD"        # linux-release into $BUILD, through ccache when it is there
#   start_work soak-proxy             # WORK=a new folder; append every started pid to pids
#   as_root apt-get install -y nginx  # a command as root (through sudo when not root already)
# KEEP_WORK=1 keeps the work folder (logs, certificates) for a look afterwards.

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

configure_release() {  # build dir
  local launcher=()
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work} CCACHE_NOHASHDIR=1
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  (cd "$ROOT" && cmake --preset linux-release -B "$1" "${launcher[@]}" >/dev/null)
}

start_work() {  # script name, for the work folder's name and the kept-folder message
  WORK_OWNER=$1
  WORK=$(mktemp -d "/tmp/corvane-$1.XXXXXX")
  pids=()
  trap end_work EXIT
  trap 'exit 130' INT TERM
}

end_work() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "${KEEP_WORK:-0}" = 1 ]; then
    echo "$WORK_OWNER: work files kept in $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
