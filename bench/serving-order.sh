#!/usr/bin/env bash
# Writes cmake/korvel-serving.order, the functions `korvel dev` runs for each
# proxied call, hottest first, for the linker to place side by side after
# the start-up code (see korvel_layout in cmake/korvel.cmake). A call runs
# about 350 functions spread over 4 MB of code (156 pages of 4 KiB); laid
# out together they take half as many pages, fewer entries in the CPU's TLB
# and fewer cache lines. Run it after changing the proxy's serving path, on
# the test script's build, then rebuild.
#
#   bash bench/serving-order.sh [build/src/cli/korvel]    # korvel of a build tree
#
# Needs valgrind (callgrind) and python3. korvel dev runs under callgrind
# against the stand-in platform built beside it, while clients make
# kept-alive HTTP calls, one-call HTTP connections and framed calls. A
# function is listed when it ran at least one instruction per call.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$(realpath "${1:-build/src/cli/korvel}")
out=cmake/korvel-serving.order
calls=1500   # per kind of call
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash bench/serve-clients.sh "$korvel" "$calls" \
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/serve.out"

# Names appear once in full, as "fn=(id) name" or "cfn=(id) name"; later
# mentions give only the id. A function's own cost follows its "fn=" line,
# one "<line> <cost>" pair per line; calls ("calls=" and the line after)
# belong to the callee and are skipped.
awk -v min="$((calls * 3))" '
  /^c?fn=/ {
    id = $1; sub(/^c?fn=/, "", id)
    if ($2 != "") { name = $0; sub(/^c?fn=\([0-9]+\) /, "", name); names[id] = name }
    if ($0 ~ /^fn=/) cur = id
    next
  }
  /^calls=/ { skip = 1; next }
  /^[0-9+*-]/ { if (skip) { skip = 0; next } if (cur != "") cost[cur] += $2; next }
  END { for (id in cost) if (cost[id] >= min) printf "%d %s\n", cost[id], names[id] }
' "$work/serve.out" | sort -rn | cut -d' ' -f2- | sed "s/'[0-9]*$//" | awk '!seen[$0]++' > "$work/names"
nm --defined-only "$korvel" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort -u > "$work/defined"
awk 'NR == FNR {defined[$0] = 1; next} defined[$0]' "$work/defined" "$work/names" > "$out"
echo "$out: $(wc -l < "$out") functions"
