#!/usr/bin/env bash
# Installs what is missing, builds korvel and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target korvel
build/src/cli/korvel help
