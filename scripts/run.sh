#!/usr/bin/env bash
# Builds Pontivar and runs it with its state and runtime folders inside the checkout (.pvx/), so no
# root is needed: the service through the process back end (as the front end's toolbar starts and
# stops it), then the front end. On a machine without a display the front end prints the URL to open
# instead of opening a window. Closing the window (or Ctrl+C) stops both.
# `scripts/run.sh --service` runs the service alone in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh build
root=$PWD/.pvx
# Nothing others may write, whatever the umask.
(umask 022 && mkdir -p "$root"/{state,run,user,vport,plugins})
export PVX_STATE_DIR=$root/state PVX_RUNTIME_DIR=$root/run PVX_USER_DIR=$root/user
export PVX_VPORT_DIR=$root/vport PVX_PLUGIN_DIR=$root/plugins PVX_SCM=process
serv=$PWD/build/bin/pvx_serv
if [[ ${1:-} == --service ]]; then
  exec "$serv" run
fi

"$serv" INSTALL "/PATH=$serv"  # an installed service only gets this path: exit code 0 as well
"$serv" ENABLE || true          # fails when the service runs already, which serves as well
trap '"$serv" DISABLE >/dev/null || true' EXIT
for _ in $(seq 100); do  # the control socket appears once the service is up (10 s at most)
  [[ -S $PVX_RUNTIME_DIR/PVX_PIPE6 ]] && break
  sleep 0.1
done
[[ -S $PVX_RUNTIME_DIR/PVX_PIPE6 ]] || { echo "run.sh: the service did not start (see above)"; exit 1; }
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  build/bin/pvx
else
  echo "run.sh: no display; open the URL below in a browser on this machine"
  build/bin/pvx --no-browser
fi
