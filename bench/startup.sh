#!/usr/bin/env bash
# Start-up of korvel against an empty C program, whole-process time: how long
# `korvel --version` and `korvel help` take from fork to exit, next to a C
# program that does nothing (built here, with the system's cc, linked the
# usual way). The target is a median within 1.5x of the empty program's.
#
#   bash bench/startup.sh [path/to/korvel]     # default build/src/cli/korvel
#   RUNS=3000 bash bench/startup.sh /usr/bin/korvel
#
# Needs hyperfine and python3 (scripts/setup.sh installs both). Prints the
# medians, the CPU times, the ratios and the shared libraries the loader maps
# (ldd); exits 1 when a median misses the target. Run it on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$(realpath "${1:-build/src/cli/korvel}")
runs=${RUNS:-2000}
target=1.5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
cc -O2 -o "$work/empty" "$work/empty.c"

echo "korvel: $korvel"
"$korvel" --version
echo
echo "ldd $korvel:"
ldd "$korvel" | sed 's/^/  /'
echo

hyperfine --shell=none --warmup 200 --runs "$runs" --export-json "$work/runs.json" \
  --command-name "empty C program" "$work/empty" \
  --command-name "korvel --version" "$korvel --version" \
  --command-name "korvel help" "$korvel help" >/dev/null

python3 - "$work/runs.json" "$target" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
target = float(sys.argv[2])
base = results[0]["median"]
missed = False
# Wall time is what a user waits for; CPU time (user + system, mean) is the
# same work seen without the waits a busy machine adds.
cpu = lambda r: r["user"] + r["system"]
print(f"{'command':<20} {'median':>10} {'mean':>10} {'stddev':>9} {'ratio':>6}"
      f" {'cpu':>10} {'ratio':>6}")
for r in results:
    ratio = r["median"] / base
    mark = ""
    if r is not results[0]:
        mark = "  ok" if ratio <= target else f"  MISSED (target {target}x)"
        missed |= ratio > target
    print(f"{r['command']:<20} {r['median']*1e3:>8.3f}ms {r['mean']*1e3:>8.3f}ms "
          f"{r['stddev']*1e3:>7.3f}ms {ratio:5.2f}x {cpu(r)*1e3:>8.3f}ms "
          f"{cpu(r)/cpu(results[0]):5.2f}x{mark}")
print(f"({len(results[0]['times'])} runs each; ratios to the empty program, "
      f"target {target}x on the median)")
sys.exit(1 if missed else 0)
PY
