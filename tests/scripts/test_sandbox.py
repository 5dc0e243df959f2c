"""scripts/sandbox.sh, under which every black-box and browser test runs: the command gets a
network, ptys and process numbers of its own; its exit status comes back and a signal for the
script reaches it; nothing it started outlives it, even when the script is killed; an unprivileged
user gets the same as itself, without capabilities; and where the namespaces cannot be made, the
command is not run at all."""
import os
import signal
import socket
import subprocess
import tempfile
import unittest
import uuid

from service_process import WAIT, wait_until

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SANDBOX = os.path.join(SOURCE, "scripts", "sandbox.sh")
PYTHON = "/usr/bin/python3"

# Inside: a connection to the port (argv[1]) that listens outside, then a listener of its own on the
# same port, on both loopback addresses, that a connection reaches.
OWN_NETWORK = """
import socket, sys
port = int(sys.argv[1])
try:
    socket.create_connection(("127.0.0.1", port), timeout=5).close()
    print("reached the port outside")
except ConnectionRefusedError:
    print("refused")
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    with socket.socket(family) as listener:
        listener.bind((host, port))
        listener.listen(1)
        socket.create_connection((host, port), timeout=5).close()
        print("own", host)
"""

# Inside: a detached process whose command line holds argv[1], then "ready"; with argv[2] "stay"
# the command then waits to be killed.
DAEMON = """
import subprocess, sys, time
subprocess.Popen(["/usr/bin/python3", "-c", "import time; time.sleep(120)", sys.argv[1]],
                 start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
print("ready", flush=True)
if sys.argv[2] == "stay":
    time.sleep(600)
"""

# Inside: the user id and the effective capabilities, then OWN_NETWORK.
IDENTITY = """
import os
print(os.getuid())
print([line.split()[1] for line in open("/proc/self/status") if line.startswith("CapEff")][0])
""" + OWN_NETWORK

# Inside: "ready", then on SIGTERM "term" and exit status 9.
TERMINATED = """
import signal, sys, time
def ended(*_):
    print("term", flush=True)
    sys.exit(9)
signal.signal(signal.SIGTERM, ended)
print("ready", flush=True)
time.sleep(600)
"""


def run(*command, user=()):
    """The script run on command to its end, as `user` (setpriv's words) when given."""
    return subprocess.run([*user, SANDBOX, *command], capture_output=True, text=True, timeout=WAIT,
                          cwd="/")


def started(*command):
    """The script running command, once the command has printed "ready"."""
    proc = subprocess.Popen([SANDBOX, *command], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    line = proc.stdout.readline()  # bounded: each command prints it at once, or ends
    assert line == "ready\n", line + proc.stderr.read()
    return proc


def processes_holding(token):
    """The pids of this machine's processes whose command line holds token."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if token.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class Sandbox(unittest.TestCase):
    def test_the_command_has_a_network_of_its_own(self):
        with socket.socket() as outside:
            outside.bind(("127.0.0.1", 0))
            outside.listen(1)
            done = run(PYTHON, "-c", OWN_NETWORK, str(outside.getsockname()[1]))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), ["refused", "own 127.0.0.1", "own ::1"])

    def test_the_command_has_ptys_of_its_own(self):
        # A devpts instance of its own: none of the machine's ptys, and its first one is number 0.
        done = run(PYTHON, "-c", "import os, pty; print(sorted(os.listdir('/dev/pts')));"
                   "print(os.stat('/dev/pts').st_dev); print(os.ttyname(pty.openpty()[1]))")
        self.assertEqual(done.returncode, 0, done.stderr)
        listed, device, first = done.stdout.splitlines()
        self.assertEqual(listed, "['ptmx']")
        self.assertNotEqual(int(device), os.stat("/dev/pts").st_dev)
        self.assertEqual(first, "/dev/pts/0")

    def test_nothing_the_command_started_outlives_it(self):
        for case in ("the command ends", "the script is killed"):
            with self.subTest(case):
                token = "pvx-sandbox-" + uuid.uuid4().hex
                self.addCleanup(lambda t=token: [os.kill(p, signal.SIGKILL) for p in processes_holding(t)])
                if case == "the command ends":
                    done = run(PYTHON, "-c", DAEMON, token, "leave")
                    self.assertEqual((done.returncode, done.stdout), (0, "ready\n"), done.stderr)
                else:
                    proc = started(PYTHON, "-c", DAEMON, token, "stay")
                    self.assertTrue(processes_holding(token))
                    proc.kill()
                    proc.communicate(timeout=WAIT)
                self.assertTrue(wait_until(lambda: not processes_holding(token)),
                                "still running: %s" % processes_holding(token))

    def test_the_exit_status_comes_back_and_a_signal_reaches_the_command(self):
        self.assertEqual(run("sh", "-c", "exit 7").returncode, 7)
        proc = started(PYTHON, "-c", TERMINATED)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual((proc.returncode, out), (9, "term\n"), err)

    def test_an_unprivileged_user_runs_as_itself_without_capabilities(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to become another user")
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        probe = subprocess.run(nobody + ["unshare", "--user", "true"], capture_output=True, text=True,
                               timeout=WAIT)
        if probe.returncode != 0:
            self.skipTest("this kernel gives unprivileged users no user namespaces: " + probe.stderr)
        with socket.socket() as outside:
            outside.bind(("127.0.0.1", 0))
            outside.listen(1)
            done = run(PYTHON, "-c", IDENTITY, str(outside.getsockname()[1]), user=nobody)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(),
                         ["65534", "0000000000000000", "refused", "own 127.0.0.1", "own ::1"])

    def test_without_namespaces_the_command_is_not_run(self):
        # A user namespace that may make no network namespaces stands in for a kernel that refuses.
        with tempfile.TemporaryDirectory() as folder:
            marker = os.path.join(folder, "ran")
            done = subprocess.run(
                ["unshare", "--user", "--map-root-user", "sh", "-c",
                 'echo 0 > /proc/sys/user/max_net_namespaces && exec "$0" touch "$1"', SANDBOX, marker],
                capture_output=True, text=True, timeout=WAIT)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("sandbox.sh: cannot give the test namespaces of its own", done.stderr)
            self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    unittest.main()
