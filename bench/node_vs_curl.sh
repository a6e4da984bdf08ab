#!/usr/bin/env bash
# Builds and runs the drive node's transfer benchmark against curl: node_vs_curl.sh [MiB].
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HLV_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DHLV_BENCH=ON >/dev/null
cmake --build "$build" --target node_bench >/dev/null
exec "$build"/bin/node_bench "$@"
