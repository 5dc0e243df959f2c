#!/usr/bin/env bash
# Builds Pontivar and runs it with its state and runtime folders inside the checkout (.pvx/), so no
# root is needed: the service through the process back end (as the front end's toolbar starts and
# stops it), then the front end (scripts/start.sh). On a machine without a display the front end
# prints the URL to open instead of opening a window. Closing the window (or Ctrl+C) stops both.
# `scripts/run.sh --service` runs the service alone in the foreground.
# Only the two programs are built here (scripts/build.sh builds the tests as well).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
echo "run.sh: building pvx_serv and pvx in build/ (the first run takes a few minutes)..."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target pvx_serv pvx
exec scripts/start.sh build/bin "$PWD/.pvx" "$@"
