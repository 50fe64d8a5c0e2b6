#!/usr/bin/env bash
# Installs what is missing, builds korvel and runs every test: once in a plain
# build, once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# proxy's tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
run() {  # run <build dir> <sanitizers> [ctest args...]
  local dir=$1 san=$2
  shift 2
  echo "== build ${dir} (sanitizers: ${san:-none})"
  cmake -S . -B "$dir" -G Ninja -DKORVEL_SANITIZE="$san" -DKORVEL_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run build "" 
[ "${KORVEL_QUICK:-}" = 1 ] && exit 0
run build-asan "address,undefined"
run build-tsan "thread" -L proxy
