#!/usr/bin/env bash
# Writes cmake/korvel-startup.order, the functions that korvel's start-up
# runs (static initialisers, libstdc++'s set-up, argument parsing, --version
# and help), for the linker to place side by side (see korvel_layout
# in cmake/korvel.cmake). Run it after changing what korvel does before it
# gets to work, then rebuild and check with bench/startup.sh.
#
#   bash bench/startup-order.sh [path/to/korvel]    # default build/src/cli/korvel
#
# Needs valgrind (callgrind). The names are the linker's (mangled), in the
# order callgrind first reports them; functions of the C library, which is
# not linked into korvel, are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$(realpath "${1:-build/src/cli/korvel}")
out=cmake/korvel-startup.order
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

i=0
for args in "--version" "help" ""; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run.$i" \
    "$korvel" $args >/dev/null 2>&1 || true
done

# Names appear once in full, as "fn=(id) name" or "cfn=(id) name"; later
# mentions give only the id.
sed -nE 's/^c?fn=\([0-9]+\) (.*)$/\1/p' "$work"/run.* | grep -v '^0x\|^(below main)$' |
  awk '!seen[$0]++' > "$work/names"
nm --defined-only "$korvel" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort -u > "$work/defined"
awk 'NR == FNR {defined[$0] = 1; next} defined[$0]' "$work/defined" "$work/names" > "$out"
echo "$out: $(wc -l < "$out") functions"
