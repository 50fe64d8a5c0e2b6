#!/usr/bin/env bash
# Takes the profile korvel's optimised build is made with: a korvel built
# with KORVEL_PGO=generate serves, as `korvel dev`, calls of every kind from
# the stand-in platform built beside it (bench/serve-clients.sh), and writes
# its counts to its tree's KORVEL_PGO_DIR as it ends. Counts add up from run
# to run, so that directory is emptied first.
#
#   bash bench/profile-train.sh <tree>/src/cli/korvel <tree>/profile
#
# scripts/test.sh runs it between its two builds of the optimised tree.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$1
counts=$2
rm -rf "$counts"
bash bench/serve-clients.sh "$korvel" 3000
n=$(find "$counts" -name '*.gcda' 2>/dev/null | wc -l)
[ "$n" -gt 0 ] || { echo "profile-train: no counts were written to $counts" >&2; exit 1; }
echo "profile-train: counts for $n objects in $counts"
