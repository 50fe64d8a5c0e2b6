#!/usr/bin/env bash
# Installs everything korvel needs to build, test and run its demo.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential g++ cmake pkg-config ninja-build git python3 curl
  libboost1.81-dev libcurl4-openssl-dev libre2-dev libyaml-cpp-dev libssl-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev nginx-light openssl
  # man pages, shell completion, the Debian package, the start-up benchmark
  groff-base man-db zsh fish dpkg-dev file hyperfine
  # korvel's code layout (cmake/korvel.cmake); regenerating it (bench/*-order.sh)
  lld valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
