#!/usr/bin/env bash
# Runs built Pontivar programs with their state and runtime folders under one folder, so no root is
# needed: the service through the process back end (as the front end's toolbar starts and stops
# it), then the front end, which opens its window, or prints the URL to open on a machine without a
# display. Closing the window (or Ctrl+C) stops both; a window that cannot open stops both too,
# after saying why.
#   scripts/start.sh BIN_DIR ROOT             (scripts/run.sh builds, then runs this on build/bin and .pvx)
#   scripts/start.sh BIN_DIR ROOT --service   runs the service alone in the foreground
set -euo pipefail
if (($# < 2)); then
  echo "usage: scripts/start.sh BIN_DIR ROOT [--service]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
root=$2
# Nothing others may write, whatever the umask.
(umask 022 && mkdir -p "$root"/{state,run,user,vport,plugins})
root=$(cd "$root" && pwd)
export PVX_STATE_DIR=$root/state PVX_RUNTIME_DIR=$root/run PVX_USER_DIR=$root/user
export PVX_VPORT_DIR=$root/vport PVX_PLUGIN_DIR=$root/plugins PVX_SCM=process
serv=$bin/pvx_serv
if [[ ${3:-} == --service ]]; then
  exec "$serv" run
fi

"$serv" INSTALL "/PATH=$serv"  # an installed service only gets this path: exit code 0 as well
"$serv" ENABLE || true          # fails when the service runs already, which serves as well
trap '"$serv" DISABLE >/dev/null || true' EXIT
for _ in $(seq 100); do  # the control socket appears once the service is up (10 s at most)
  [[ -S $PVX_RUNTIME_DIR/PVX_PIPE6 ]] && break
  sleep 0.1
done
[[ -S $PVX_RUNTIME_DIR/PVX_PIPE6 ]] || { echo "start.sh: the service did not start (see above)"; exit 1; }
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  "$bin/pvx"
else
  echo "start.sh: no display; open the URL below in a browser on this machine"
  "$bin/pvx" --no-browser
fi
