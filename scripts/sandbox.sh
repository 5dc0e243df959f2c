#!/usr/bin/env bash
# Runs one test command in namespaces of its own, so that it neither depends on what the rest of
# the machine runs nor leaves anything running behind it:
#   - network: its own loopback, plus 198.18.0.1/32 and fd00::1/128 on it, which lead nowhere but
#     make the system look connected to resolvers that want a configured address of the family
#     (ser2net's does). Fixed ports (the chooser's 5001, the mirror port 20560) are free there
#     whatever listens on the machine's own;
#   - ptys: a devpts instance of its own, so its ptys never get a number that a process outside
#     keeps reopening (a service left behind with a link to /dev/pts/N), nor can one outside open
#     them by number;
#   - processes: the command is the first process of a pid namespace (with /proc to match) under
#     this script as its init; when the command ends, or the test is killed, every process it
#     started ends too (a service detached through the process back end included).
# As root the namespaces are made directly. Otherwise a user namespace maps the user to itself
# and the command runs as that user without capabilities, as it would outside. When the
# namespaces cannot be made, it fails with a message and never runs the command unisolated.
# The command's exit status is the script's.
#   sandbox.sh COMMAND [ARGUMENT...]
set -u
# The command reads this script's input; where it has none, it reads nothing.
[[ -e /dev/fd/0 ]] || exec </dev/null

# Waits for the child $1 to end, taking up again a wait that a trapped signal cut short; returns
# the child's exit status.
await() {
  wait "$1"
  while kill -0 "$1" 2>/dev/null; do wait "$1"; done
  wait "$1"
}

if [[ ${1:-} != --inside ]]; then
  (($#)) || { echo "usage: sandbox.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
  ns=(--net --mount --pid --fork --kill-child --mount-proc)
  ((EUID == 0)) || ns=(--user --map-current-user --keep-caps "${ns[@]}")
  # unshare ends with this script, even a killed one, and takes the namespaces with it.
  setpriv --pdeathsig KILL -- unshare "${ns[@]}" -- "$0" --inside "$@" <&0 &
  unshared=$!
  # unshare blocks SIGTERM and SIGINT: a signal for this script goes to the init inside, which
  # passes it on to the command.
  trap 'kill -TERM $(pgrep -P "$unshared") 2>/dev/null || kill -KILL "$unshared"' TERM INT HUP
  await "$unshared"
  status=$?
  if ((status != 0)) && ! reason=$(unshare "${ns[@]}" -- "$0" --inside true 2>&1); then
    echo "sandbox.sh: cannot give the test namespaces of its own (${reason:-no reason given});" \
      "it was not run. Run the tests as root, or allow user namespaces to unprivileged users" \
      "(sysctl user.max_user_namespaces, kernel.unprivileged_userns_clone)." >&2
  fi
  exit "$status"
fi
shift

# Inside: pid 1 of the new namespaces, holding the capabilities there. Pid 1 gets only the signals
# it handles: one that comes before the command runs ends this script, and the namespaces.
trap 'exit 143' TERM INT HUP
set -e
ip link set lo up
ip addr add 198.18.0.1/32 dev lo
if [[ $(ip -6 addr show dev lo) == *::1/128* ]]; then  # IPv6 is on
  ip -6 addr add fd00::1/128 dev lo nodad
fi
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts
mount --bind /dev/pts/ptmx /dev/ptmx
set +e

# A user mapped to itself drops the capabilities it holds here before the command runs.
run=()
((EUID == 0)) || run=(setpriv --inh-caps=-all --ambient-caps=-all --)
"${run[@]}" "$@" <&0 &
command=$!
# A signal for this script goes on to the command.
trap 'kill -TERM "$command" 2>/dev/null' TERM INT HUP
# While it waits, this script also reaps the processes left to it (a daemon's detach, the
# command's end).
await "$command"
