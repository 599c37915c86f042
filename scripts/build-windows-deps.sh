#!/usr/bin/env bash
# Cross-builds the compiled libraries of the Windows build (OpenSSL, RE2, utf8proc, GoogleTest,
# zlib, brotli, zstd)
# from Debian's source packages with MinGW-w64, as static libraries, into a prefix outside the
# repository (CORVANE_WIN_DEPS, default /opt/corvane-win-deps). Header-only libraries (Boost, fmt)
# are the host's own headers, offered through a folder that holds nothing else.
# A library is rebuilt only when the offered source versions, the compiler or its build recipe
# below changed (stamp file per library). Output goes to <prefix>/logs, one line per library to
# the terminal. Run as root (it adds deb-src entries to apt's configuration).
set -euo pipefail

prefix=${CORVANE_WIN_DEPS:-/opt/corvane-win-deps}
jobs=${CORVANE_JOBS:-2}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
triple=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64.cmake

logs=$prefix/logs
stamps=$prefix/stamps
work=$prefix/work
src_list=/etc/apt/sources.list.d/corvane-src.sources

die() {
  echo "build-windows-deps: $*" >&2
  exit 1
}

# run <log> <command...>: appends the command's output to the log; on failure shows the log's end.
run() {
  local log=$1
  shift
  echo "+ $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "build-windows-deps: failed: $*" >&2
    echo "--- last lines: $log" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

check_tools() {
  local t
  for t in $triple-gcc-posix $triple-g++-posix $triple-ar $triple-windres cmake ninja make perl \
    python3 dpkg-source apt-get flock; do
    command -v "$t" >/dev/null || die "'$t' not found; run scripts/install-deps.sh first"
  done
  [[ -f /usr/share/unicode/UnicodeData.txt ]] || die "the unicode-data package is missing"
  [[ -f /usr/include/boost/version.hpp ]] || die "Boost headers are missing (libboost1.81-dev)"
  [[ -f /usr/include/fmt/format.h ]] || die "fmt headers are missing (libfmt-dev)"
}

# deb-src entries copied from the machine's own deb entries, so that apt-get source fetches from
# the same archive as apt-get install.
derived_sources() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [[ -f $f ]]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, l, "\n"); types = ""; out = ""
        for (i = 1; i <= n; i++) {
          if (l[i] ~ /^Types:/) { types = l[i]; l[i] = "Types: deb-src" }
          out = out l[i] (i < n ? "\n" : "")
        }
        if (types ~ /[ \t]deb([ \t]|$)/ && types !~ /deb-src/) print out
      }' "$f"
  fi
  # One-line entries of the classic format become deb822 stanzas as well.
  if [[ -f /etc/apt/sources.list ]]; then
    awk '$1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
        for (j = i + 2; j <= NF; j++) printf " %s", $j
        printf "\n"
        if (match(opts, /signed-by=[^] ]+/))
          printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
        printf "\n"
      }' /etc/apt/sources.list
  fi
}

have_sources() {
  local p
  for p in openssl re2 utf8proc googletest zlib brotli libzstd; do
    apt-cache showsrc --only-source "$p" 2>/dev/null | awk '/^Version:/ { f = 1 } END { exit !f }' ||
      return 1
  done
}

ensure_sources() {
  local want changed=0
  want=$(derived_sources)
  if [[ -n $want ]] && [[ ! -f $src_list || "$(cat "$src_list")" != "$want" ]]; then
    printf '%s\n' "$want" >"$src_list"
    changed=1
  fi
  if ((changed)) || ! have_sources; then
    run "$logs/apt-update.log" apt-get update
  fi
  have_sources || die "source packages not found (deb-src entries: $src_list)"
}

# Source versions the archive offers, newest first.
source_versions() {
  local v sorted=() i
  while read -r v; do
    for ((i = ${#sorted[@]}; i > 0; i--)); do
      dpkg --compare-versions "${sorted[i - 1]}" ge "$v" && break
      sorted[i]=${sorted[i - 1]}
    done
    sorted[i]=$v
  done < <(apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' | sort -u)
  printf '%s\n' "${sorted[@]}"
}

# fetch <package> <dir> <versions...>: unpacks the newest source version that can be downloaded,
# with Debian's patches applied, into <dir>/src and names it in $built. A mirror may lack the
# newest .dsc (seen with security updates), so older versions are tried in turn.
fetch() {
  local pkg=$1 dir=$2 v tree
  shift 2
  for v in "$@"; do
    rm -rf "$dir"
    mkdir -p "$dir/dl"
    echo "+ apt-get source $pkg=$v" >>"$log"
    if (cd "$dir/dl" && apt-get source --only-source "$pkg=$v") >>"$log" 2>&1; then
      tree=("$dir"/dl/*/)
      [[ -d ${tree[0]} ]] || die "$pkg: the source tree did not unpack"
      mv "${tree[0]}" "$dir/src"
      built=$v
      return
    fi
  done
  echo >&2
  tail -n 20 "$log" >&2
  die "$pkg: the source package could not be downloaded ($*); details: $log"
}

cmake_lib() {
  local srcdir=$1
  shift
  run "$log" cmake -S "$srcdir" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCORVANE_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@"
  run "$log" cmake --build "$dir/build" -j "$jobs"
  run "$log" cmake --install "$dir/build"
}

build_openssl() {
  cd "$dir/src"
  # 3.0 has no switch to leave out the apps and docs; build_libs + install_dev skip both.
  # The library must never read a configuration file (one can load engines, i.e. code), and the
  # folders it would look in are fixed on the user's machine: the Windows defaults, which only
  # administrators can write to. Configure would put them below this build prefix, which on
  # Windows names a folder under C:\ that any user may create.
  run "$log" env CC=gcc-posix CXX=g++-posix ./Configure mingw64 --cross-compile-prefix=$triple- \
    no-shared no-tests no-autoload-config --prefix="$prefix" --libdir=lib
  run "$log" sed -i \
    -e 's|^OPENSSLDIR=.*|OPENSSLDIR=C:/Program Files/Common Files/SSL|' \
    -e 's|^ENGINESDIR=.*|ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3|' \
    -e 's|^MODULESDIR=.*|MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules|' Makefile
  run "$log" make -j "$jobs" build_libs
  run "$log" make install_dev
}

build_re2() {
  cd "$dir/src"
  # Debian ships RE2 without its generated Unicode tables; its patches make the generators read
  # the unicode-data package instead of downloading.
  run "$log" make REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
  cmake_lib "$dir/src" -DRE2_BUILD_TESTING=OFF
}

build_utf8proc() {
  cmake_lib "$dir/src" -DUTF8PROC_ENABLE_TESTING=OFF -DUTF8PROC_INSTALL=ON
}

build_googletest() {
  # GoogleTest would take winpthreads for a POSIX system and build with GTEST_HAS_PTHREAD=1, while
  # its headers in our build assume the Win32 primitives: the two must agree.
  cmake_lib "$dir/src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

build_zlib() {
  # Debian's source drops zlib's MinGW makefile, and its CMake names the static library its own
  # way on MinGW: the library is fifteen C files, compiled here directly.
  cd "$dir/src"
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    run "$log" $triple-gcc-posix -O2 -c "$f.c" -o "$f.o"
    objs+=("$f.o")
  done
  run "$log" $triple-ar rcs libz.a "${objs[@]}"
  run "$log" install -D -m 644 libz.a "$prefix/lib/libz.a"
  run "$log" install -m 644 zlib.h zconf.h "$prefix/include/"
}

build_brotli() {
  cmake_lib "$dir/src" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
}

build_zstd() {
  cmake_lib "$dir/src/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
}

# library <name> <source package>
library() {
  local name=$1 pkg=$2 versions stamp want start built
  mapfile -t versions < <(source_versions "$pkg")
  ((${#versions[@]})) || die "$pkg: no source version found"
  stamp=$stamps/$name
  # Keyed on what the archive offers, so that a newest version that cannot be downloaded does not
  # cause a rebuild on every run; the version actually built is on the last line.
  want=$(printf 'offered %s %s\ncompiler %s\nrecipe %s\n' "$pkg" "${versions[*]}" \
    "$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)" \
    "$(declare -f "build_$name" cmake_lib | md5sum | cut -c1-12)")
  if [[ -f $stamp && "$(head -n 3 "$stamp")" == "$want" ]]; then
    echo "$name $(sed -n 's/^built //p' "$stamp"): up to date"
    return
  fi
  rm -f "$stamp"
  log=$logs/$name.log
  dir=$work/$name
  : >"$log"
  start=$SECONDS
  echo -n "$name: building... "
  fetch "$pkg" "$dir" "${versions[@]}"
  "build_$name"
  cd "$prefix"
  rm -rf "$dir"
  printf '%s\nbuilt %s\n' "$want" "$built" >"$stamp"
  local note=""
  [[ $built == "${versions[0]}" ]] || note="; ${versions[0]} could not be downloaded"
  echo "$built done ($((SECONDS - start)) s$note)"
}

host_headers() {
  local inc=$prefix/include-host
  mkdir -p "$inc"
  ln -sfn /usr/include/boost "$inc/boost"
  ln -sfn /usr/include/fmt "$inc/fmt"
  echo "boost, fmt: the machine's headers ($inc)"
}

main() {
  check_tools
  mkdir -p "$prefix" "$logs" "$stamps" "$work"
  exec 9>"$prefix/.lock"
  flock 9
  ensure_sources
  library openssl openssl
  library re2 re2
  library utf8proc utf8proc
  library googletest googletest
  library zlib zlib
  library brotli brotli
  library zstd libzstd
  host_headers
  rmdir "$work" 2>/dev/null || true
}

main "$@"
