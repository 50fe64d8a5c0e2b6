#!/usr/bin/env bash
# Installs what is missing, builds korvel and the local stand-in platform, and
# runs korvel's main job as a scripted session: init a demo app, host it with
# `korvel dev`, make governed calls from the app over both faces of the proxy,
# `korvel invoke` and `korvel check`, then stop everything cleanly. Each step
# shows the verbs' own console text and checks it; the session and its checks
# are in tools/demo/session.sh (the end-to-end test runs the same script).
#
#   bash scripts/demo.sh                       # builds in build/
#   KORVEL_BUILD_DIR=build-mine bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KORVEL_BUILD_DIR:-build}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvel korvel-stand-in-platform
exec bash tools/demo/session.sh \
  --korvel "$build/src/cli/korvel" \
  --stand-in "$build/tools/stand_in_platform/korvel-stand-in-platform"
