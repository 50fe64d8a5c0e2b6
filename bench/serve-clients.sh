#!/usr/bin/env bash
# Runs `korvel dev` against the stand-in platform built beside korvel while
# bench/serving_clients.py makes CALLS calls of each kind through it, then
# ends it with SIGINT, as a user would. An optional command runs korvel dev
# (valgrind, say); its own files are the caller's to keep.
#
#   bash bench/serve-clients.sh <tree>/src/cli/korvel CALLS [command ...]
#
# bench/serving-order.sh and bench/profile-train.sh are built on it.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$(realpath "$1")
calls=$2
shift 2
stand_in=$(realpath "$(dirname "$korvel")/../../tools/stand_in_platform/korvel-stand-in-platform")
token=kds_serve_clients_token
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for <file> <pattern>: until the file holds the pattern (30 s).
wait_for() {
  for _ in $(seq 300); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "serve-clients: gave up waiting for $2 in $1" >&2
  cat "$1" >&2 || true
  exit 1
}

"$stand_in" -port 0 -token "$token" -url-file "$work/platform.url" 2>/dev/null &
pids+=($!)
wait_for "$work/platform.url" .
"$korvel" init serve-app --dir "$work/app" >/dev/null
"$@" "$korvel" dev --workspace serve --app-dir "$work/app" --token "$token" \
  --platform "$(cat "$work/platform.url")" --socket "$work/run/proxy.sock" \
  >"$work/dev.out" 2>"$work/dev.err" &
dev=$!
pids+=($dev)
wait_for "$work/dev.out" "export ORLITH_AGENTD_UDS_SERVER_PID="
proxy_token=$(sed -n 's/^    export ORLITH_AGENTD_UDS_TOKEN=//p' "$work/dev.out")
python3 bench/serving_clients.py "$work/run/proxy.sock" "$proxy_token" "$calls"
kill -INT "$dev"
wait "$dev" || true
