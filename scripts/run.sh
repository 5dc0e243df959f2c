#!/usr/bin/env bash
# Builds Pontivar and runs it on an embedded default: state and runtime folders inside the checkout
# (.pvx/), so no root is needed to run. Stop with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh build
root=$PWD/.pvx
mkdir -p "$root"/{state,run,user,vport,plugins}
export PVX_STATE_DIR=$root/state PVX_RUNTIME_DIR=$root/run PVX_USER_DIR=$root/user
export PVX_VPORT_DIR=$root/vport PVX_PLUGIN_DIR=$root/plugins
build/bin/pvx_serv run || echo "run.sh: pvx_serv could not run (see above)"
