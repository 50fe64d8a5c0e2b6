#!/usr/bin/env bash
# Installs what is missing, builds korvel and runs every test: once in an
# optimised build, then the Debian package built from it is installed,
# tried and removed again, then every test runs under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the proxy's tests once more under
# ThreadSanitizer.
#
#   KORVEL_QUICK=1 bash scripts/test.sh    # the optimised run only
#   KORVEL_WERROR=ON bash scripts/test.sh  # warnings are errors (CI)
#   KORVEL_PGO=off bash scripts/test.sh    # no profile for the optimised tree
#
# The test code itself is compiled without optimisation (KORVEL_TEST_FLAGS):
# the code under test keeps its build type's flags. The optimised tree is
# CMake's Release (-O3) with assertions kept, built with a profile of the
# proxy serving calls (see korvel_profile in cmake/korvel.cmake), and its
# korvel is the one the package holds and the proxy's benchmarks measure.
# The sanitizer trees are not optimised either (-O0 -g1: line numbers in
# reports): -O1 doubled the compile time of the coroutine-heavy proxy and
# found nothing more.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# run <build dir> <sanitizers> <build type> <target> [cmake args...] -- [ctest args...]
run() {
  local dir=$1 san=$2 type=$3 target=$4
  shift 4
  local cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  echo "== ${dir}: ${type}, sanitizers: ${san:-none}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DKORVEL_SANITIZE="$san" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
    -DKORVEL_TEST_FLAGS="-O0" -DKORVEL_WERROR="${KORVEL_WERROR:-OFF}" \
    ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null
  local t0=$SECONDS
  cmake --build "$dir" -j "$jobs" --target "$target"
  local t1=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
  echo "== ${dir}: built in $((t1 - t0)) s, tested in $((SECONDS - t1)) s"
}

# package_round_trip <build dir>: builds korvel_<version>_<arch>.deb there,
# installs it with apt-get, checks the installed copy and removes it again.
package_round_trip() {
  local dir=$1
  echo "== ${dir}: Debian package"
  if dpkg-query -W -f='${Status}' korvel 2>/dev/null | grep -q 'install ok installed'; then
    echo "a korvel package is installed already; remove it first (apt-get remove korvel)" >&2
    return 1
  fi
  rm -f "$dir"/korvel_*.deb
  # Made under a strict umask: the package's directories are 0755 anyway.
  (cd "$dir" && umask 077 && cpack -G DEB >/dev/null)
  local deb
  deb=$(echo "$dir"/korvel_*_*.deb)
  [ -f "$deb" ] || { echo "no package in $dir" >&2; return 1; }
  dpkg-deb --field "$deb" Package Version Architecture Depends
  if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' | grep .; then
    echo "directories in the package that are not 0755 (above)" >&2
    return 1
  fi

  trap '$sudo apt-get remove -y -qq -o DPkg::Lock::Timeout=300 korvel >/dev/null' EXIT
  $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$PWD/$deb" >/dev/null
  (
    set -e
    cd /
    [ "$(command -v korvel)" = /usr/bin/korvel ]
    korvel --version
    # Only the C library's family is loaded when korvel starts.
    needed=$(readelf -d /usr/bin/korvel | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    echo "NEEDED: $(echo $needed)"
    for lib in $needed; do
      case $lib in
        libc.so.*|libm.so.*|ld-linux*.so.*|libdl.so.*|libpthread.so.*|librt.so.*) ;;
        *) echo "korvel needs $lib at start" >&2; exit 1 ;;
      esac
    done
    [ "$(man -w korvel-dev)" = /usr/share/man/man1/korvel-dev.1.gz ]
    [ -f /usr/share/zsh/vendor-completions/_korvel ]
  )
  python3 completions/test_completion.py --korvel /usr/bin/korvel \
    --bash /usr/share/bash-completion/completions/korvel Bash 2>&1 | tail -n 3
  $sudo apt-get remove -y -qq -o DPkg::Lock::Timeout=300 korvel >/dev/null
  trap - EXIT
  ! command -v korvel >/dev/null
}

# The optimised tree is built with a profile of the proxy at work: a tree
# with counters (build-profile, configured alike) serves calls first
# (bench/profile-train.sh). KORVEL_PGO=off builds it without.
pgo=(-DKORVEL_PGO=)
if [ "${KORVEL_PGO:-}" != off ]; then
  echo "== build-profile: the proxy's profile"
  cmake -S . -B build-profile -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3" \
    -DKORVEL_TESTS=OFF -DKORVEL_PGO=generate -DKORVEL_RELEASE_STAMPS=ON >/dev/null
  cmake --build build-profile -j "$jobs" --target korvel korvel-stand-in-platform
  bash bench/profile-train.sh build-profile/src/cli/korvel "$PWD/build-profile/profile"
  pgo=(-DKORVEL_PGO=use "-DKORVEL_PGO_DIR=$PWD/build-profile/profile")
fi
run build "" Release all -DKORVEL_RELEASE_STAMPS=ON "${pgo[@]}"
[ "${KORVEL_QUICK:-}" = 1 ] && exit 0
package_round_trip build
run build-asan "address,undefined" Debug all
# ThreadSanitizer: the proxy's tests, and only what they need.
run build-tsan "thread" Debug korvel_tests_proxy -- -L proxy
