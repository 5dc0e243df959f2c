#!/usr/bin/env bash
# Measures pvx_serv against socat and ser2net on the path pty <-> bridge <-> TCP client on loopback
# and prints a table with the ratios. bench/run.sh [--quick] [bridge_bench.py options]
# Builds pvx_serv in the release folder `build` first unless PVX_BIN_DIR names the programs to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${PVX_BIN_DIR:-}" ]]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target pvx_serv
  export PVX_BIN_DIR=$PWD/build/bin
fi
exec /usr/bin/python3 bench/bridge_bench.py "$@"
