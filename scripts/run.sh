#!/usr/bin/env bash
# Builds Pontivar and runs it with its state and runtime folders inside the checkout (.pvx/), so no
# root is needed: the service through the process back end (as the front end's toolbar starts and
# stops it), then the front end (scripts/start.sh). On a machine without a display the front end
# prints the URL to open instead of opening a window. Closing the window (or Ctrl+C) stops both.
# `scripts/run.sh --service` runs the service alone in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh build
exec scripts/start.sh build/bin "$PWD/.pvx" "$@"
