#!/usr/bin/env bash
# Runs another Pontivar beside the tests, as a user's may run on the same machine:
#   - a service with the chooser's test pair: a server on TCP 5001 (virtual port COM1) and a
#     client on COM2 joined to it over localhost;
#   - a second service with the default mirror port (TCP 20560), which the first holds as well
#     when it was free.
# Without a command it runs until Ctrl+C; with one, it runs the command once both services are up
# and ends with the command's exit status. Every folder is a new temporary one, removed at the
# end. The programs are those of build/bin, or of PVX_BIN_DIR.
#   scripts/neighbour.sh [COMMAND [ARGUMENT...]]
# To keep it off the machine's own ports, run both in one network of their own:
#   scripts/sandbox.sh scripts/neighbour.sh scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PVX_BIN_DIR:-$PWD/build/bin}
[[ -x $bin/pvx_serv ]] || { echo "neighbour.sh: no $bin/pvx_serv: build it first" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/pvx-neighbour-XXXXXX")
pids=()
finish() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null && wait "${pids[@]}" 2>/dev/null
  rm -rf "$root"
}
trap finish EXIT
trap 'exit 0' INT TERM

# Starts `pvx_serv run` with its folders in $root/$1 and waits for its control socket.
start() {
  local dir=$root/$1
  mkdir -p "$dir"/{state,run,user,dev,vport,plugins}
  PVX_STATE_DIR=$dir/state PVX_RUNTIME_DIR=$dir/run PVX_USER_DIR=$dir/user PVX_DEV_DIR=$dir/dev \
    PVX_VPORT_DIR=$dir/vport PVX_PLUGIN_DIR=$dir/plugins \
    env -u PVX_MIRROR_PORT -u NOTIFY_SOCKET "$bin/pvx_serv" run 2>>"$dir/log" &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -S $dir/run/PVX_PIPE6 ]] && return 0
    sleep 0.1
  done
  echo "neighbour.sh: the service in $dir did not start:" >&2
  cat "$dir/log" >&2
  exit 1
}

# Adds the connection $2 to the service in $root/$1; fails unless the service created it.
add() {
  local reply
  reply=$(PVX_RUNTIME_DIR=$root/$1/run "$bin/pvx_serv" ADD \
    "/XML=<proto version=\"6.0\"><operation type=\"ADD\">$2</operation></proto>" 2>&1 || true)
  [[ $reply == *"created successfully"* ]] || { echo "neighbour.sh: ADD refused: $reply" >&2; exit 1; }
}

start first
add first '<connection><type>SERVER</type><name>Server COM1</name><network><incomeport port="5001"/>
  </network><port><type>Virtual</type><name>COM1</name></port></connection>'
add first '<connection><type>CLIENT</type><name>Client COM2</name><network><host name="localhost"
  port="5001"/></network><port><type>Virtual</type><name>COM2</name></port></connection>'
start second

if (($#)); then
  echo "neighbour.sh: running in $root (TCP 5001 and 20560) while $* runs"
  "$@"
  exit
fi
echo "neighbour.sh: running in $root (TCP 5001 and 20560); Ctrl+C ends it"
wait
