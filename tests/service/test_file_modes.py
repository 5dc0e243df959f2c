"""Under umask 000, the console and the service it starts (through the process back end) leave
nothing that others may write: new folders 0755 (the private store 0700), the control and log
sockets 0660, the log file 0640, everything else at most 0644. A control socket served by a
process of another user than root or the service's user gets nothing from the console, which says
why."""
import os
import pwd
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import BIN, WAIT, free_port, locations_env, run_console, wait_until  # noqa: E402

IMPOSTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "impostor_socket.py")
ADD = ('<proto version="6.0"><operation type="ADD"><connection><type>CLIENT</type><name>%s</name>'
       '<port><type>Virtual</type><name>VP1</name></port><network><host name="127.0.0.1" port="%d"/>'
       '</network>%s</connection></operation></proto>')
# What the console must never hand to a stranger.
PROXY = '<proxy type="SOCKS5"><host name="127.0.0.1" port="1080"/><auth user="u" pwd="secret"/></proxy>'


class FileModes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="pvx-modes-")
        self.root = self.tmp.name
        self.env = locations_env(self.root)
        self.env["PVX_SCM"] = "process"
        self.control = os.path.join(self.root, "run", "PVX_PIPE6")
        self.log = os.path.join(self.root, "logs", "pvx.log")
        self.started = False

    def tearDown(self):
        if self.started:
            self.tool("DISABLE")
        self.tmp.cleanup()

    def tool(self, *words, code=0):
        """What the console printed; its exit code must be `code`."""
        returned, printed = run_console(self.env, *words)
        self.assertEqual(returned, code, (words, printed))
        return printed

    def modes(self):
        """{path relative to the root: permission bits} of everything below it but links."""
        found = {}
        for folder, dirs, files in os.walk(self.root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                if not stat.S_ISLNK(st.st_mode):
                    found[os.path.relpath(path, self.root)] = stat.S_IMODE(st.st_mode)
        return found

    def assert_nothing_writable_by_others(self):
        found = self.modes()
        wide = {path: oct(mode) for path, mode in found.items() if mode & 0o002}
        self.assertEqual(wide, {})
        return found

    def test_console_and_service_under_umask_000(self):
        registry = os.path.join(self.root, "state", "registry")
        os.makedirs(registry)
        os.makedirs(os.path.dirname(self.log))
        with open(os.path.join(registry, "LogFile.val"), "w") as f:
            f.write("sz\n" + self.log)
        old = os.umask(0)
        try:
            self.tool("INSTALL", "/PATH=" + os.path.abspath(BIN))
            self.started = True
            self.tool("ENABLE")
            self.assertTrue(wait_until(lambda: os.path.exists(self.control)), "the service did not start")
            self.assertIn("created successfully", self.tool("ADD", "/XML=" + ADD % ("c1", free_port(), "")))
            self.assertIn("updated successfully",
                          self.tool("UPDATE", "c1", "/XML=" + ADD % ("c2", free_port(), "")))
            running = self.assert_nothing_writable_by_others()
        finally:
            os.umask(old)
        self.assertEqual(running["run"], 0o755)
        self.assertEqual(running["vport"], 0o755)
        self.assertEqual(running[os.path.join("run", "PVX_PIPE6")], 0o660)
        self.assertEqual(running[os.path.join("run", "PVX_PIPE_LOG")], 0o660)
        self.assertEqual(running[os.path.relpath(self.log, self.root)], 0o640)
        self.assertEqual(running[os.path.join("state", "registry", "Config")], 0o700)
        self.tool("DISABLE")
        self.started = False
        stopped = self.assert_nothing_writable_by_others()
        self.assertNotIn(os.path.join("run", "PVX_PIPE6"), stopped)
        self.assertEqual({p: oct(m) for p, m in stopped.items() if os.path.isfile(os.path.join(self.root, p))
                          and m & 0o133}, {})  # files: nothing executable, nothing writable by others

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to run a process as nobody")
    def test_a_socket_served_by_another_user_gets_nothing(self):
        # The runtime folder as an older service left it under umask 000: anyone could put a socket in it.
        run = os.path.join(self.root, "run")
        os.makedirs(run)
        os.chmod(self.root, 0o755)
        os.chmod(run, 0o777)
        nobody = pwd.getpwnam("nobody").pw_uid
        impostor = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     "/usr/bin/python3", IMPOSTOR, self.control],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            if impostor.stdout.readline() != "ready\n":
                impostor.kill()
                self.fail("the impostor did not start: " + impostor.stderr.read())
            said = self.tool("ADD", "/XML=" + ADD % ("c1", free_port(), PROXY), code=1)
            # The impostor tells what the client sent once it has seen the client go.
            ready, _, _ = select.select([impostor.stdout], [], [], WAIT)
            out = impostor.stdout.readline() if ready else ""
        finally:
            impostor.kill()
            impostor.communicate(timeout=WAIT)
        self.assertEqual(said, "Refused to use the control socket: the control socket %s is served by a "
                               "process of user %d (nobody), neither root nor the service's user 0 (root) "
                               "(the owner of %s). Nothing was sent.\n" % (self.control, nobody, run))
        self.assertEqual(out, "got 0\n")  # it was connected to, and sent nothing


if __name__ == "__main__":
    unittest.main()
