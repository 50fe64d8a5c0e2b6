#!/usr/bin/env bash
# Installs what is missing, builds korvel and runs every test: once in an
# optimised build, once under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the proxy's tests once more under ThreadSanitizer.
#
#   KORVEL_QUICK=1 bash scripts/test.sh   # the optimised run only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# run <build dir> <sanitizers> <build type> <targets|all> [ctest args...]
run() {
  local dir=$1 san=$2 type=$3 targets=$4
  shift 4
  echo "== ${dir}: ${type}, sanitizers: ${san:-none}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DKORVEL_SANITIZE="$san" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
  if [ "$targets" = all ]; then
    cmake --build "$dir" -j "$jobs"
  else
    cmake --build "$dir" -j "$jobs" --target $targets
  fi
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

run build "" Release all
[ "${KORVEL_QUICK:-}" = 1 ] && exit 0
run build-asan "address,undefined" Debug all
run build-tsan "thread" Debug "apprund_test korvel" -L proxy
