#!/usr/bin/env bash
# How near korvel dev's framed face comes to the floor on this machine:
# frame_echo (one frame in, one answer out, no platform call), framed_floor
# (bench/framed_floor.cc: the system calls of a proxied call and nothing
# else) and korvel dev, each on the same one CPU against the yardstick's
# upstream, in alternating runs of the yardstick's load generator. Prints,
# per connection count, each one's median rate, its ratio to frame_echo's,
# and its own CPU time per call.
#
#   bash bench/framed-floor.sh <tree>/src/cli/korvel [rounds] [conns ...]
#
# (6 rounds; 16 and 64 connections.) The yardstick is ../shared/bench (or
# $KORVEL_YARDSTICK); it and framed_floor are built here.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$(realpath "$1")
shift
rounds=${1:-6}
[[ $# -eq 0 ]] || shift
conns=("$@")
[[ ${#conns[@]} -gt 0 ]] || conns=(16 64)
yard=$(realpath "${KORVEL_YARDSTICK:-../shared/bench}")
cpu=${KORVEL_BENCH_CPU:-1}
port=${KORVEL_BENCH_PORT:-18097}
on=(taskset -c "$cpu")

make -s -C "$yard" udsload frame_echo
work=$(mktemp -d)
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/framed_floor" bench/framed_floor.cc
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$yard/baseline.sh" stop "$work/ng" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$yard/baseline.sh" start "$work/ng" --port "$port" --cpus "$cpu" --token dev-token >/dev/null
"$korvel" init floor --dir "$work/app" >/dev/null
mkdir -m 700 "$work/run"
# korvel dev and framed_floor each run in a session of their own, as
# measure-dev.sh runs korvel dev (and a user, from a terminal): the
# scheduler's autogroups then share the CPU between them and the load
# generator's session as in the yardstick. frame_echo runs in the load
# generator's session, as compare.sh runs it.
setsid "${on[@]}" "$korvel" dev --workspace floor --app-dir "$work/app" --token kds_floor \
  --platform "http://127.0.0.1:$port" --socket "$work/run/proxy.sock" >"$work/dev.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q ORLITH_AGENTD_UDS_TOKEN "$work/dev.out" && break
  sleep 0.1
done
token=$(sed -n 's/.*ORLITH_AGENTD_UDS_TOKEN=\([^[:space:]]*\).*/\1/p' "$work/dev.out")
[[ -n $token ]] || { echo "framed-floor: korvel dev did not start" >&2; cat "$work/dev.out" >&2; exit 1; }
# frame_echo asks for the same token of every frame as the session does.
"${on[@]}" "$yard/frame_echo" --socket "$work/echo.sock" --token "$token" --summary '{"ok":true}' \
  >/dev/null 2>&1 &
pids+=($!)
setsid "${on[@]}" "$work/framed_floor" "$work/floor.sock" "$port" dev-token >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -S $work/echo.sock && -S $work/floor.sock ]] && break
  sleep 0.1
done

names=(korvel frame_echo framed_floor)
socks=("$work/run/proxy.sock" "$work/echo.sock" "$work/floor.sock")
procs=("${pids[@]}")

# cpu_ns PID: the CPU time of all the process's threads so far.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'; }

for c in "${conns[@]}"; do
  : >"$work/runs"
  for r in $(seq "$rounds"); do
    order=(0 1 2)
    ((r % 2)) || order=(2 1 0)
    for i in "${order[@]}"; do
      before=$(cpu_ns "${procs[$i]}")
      line=$("${on[@]}" "$yard/udsload" --socket "${socks[$i]}" --mode frame --conns "$c" \
        --keepalive off --duration 2 --warmup 0 --token "$token")
      after=$(cpu_ns "${procs[$i]}")
      awk -v n="${names[$i]}" -v cpu=$((after - before)) '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
        if (f["errors"] != 0) { print "framed-floor: " n " had errors: " $0 > "/dev/stderr"; exit 1 }
        print n, f["rps"], cpu / 1000 / f["requests"]
      }' <<<"$line" >>"$work/runs"
    done
  done
  # Medians over the rounds; the ratio is each round's rate over
  # frame_echo's in the same round, then the median of those.
  python3 - "$c" "$work/runs" <<'EOF'
import statistics as st, sys
conns, rows = sys.argv[1], [l.split() for l in open(sys.argv[2])]
by = {}
for name, rps, us in rows: by.setdefault(name, []).append((float(rps), float(us)))
echo = [r for r, _ in by["frame_echo"]]
print(f"{'conns':>5}  {'':12} {'rate':>8} {'x echo':>7} {'cpu us/call':>12}")
for name in ("frame_echo", "framed_floor", "korvel"):
    runs = by[name]
    ratio = st.median(r / e for (r, _), e in zip(runs, echo))
    print(f"{conns:>5}  {name:12} {st.median(r for r, _ in runs):8.0f} {ratio:7.3f} "
          f"{st.median(u for _, u in runs):12.2f}")
EOF
done
