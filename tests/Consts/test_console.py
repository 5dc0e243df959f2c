"""The console tool of the real pvx_serv: help, connection commands against `pvx_serv run`, and the
service commands through the process back end."""
import os
import select
import socket
import subprocess
import tempfile
import unittest

from service_process import free_port, run_console

BIN = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "pvx_serv")
WAIT = 60  # seconds: the bound on every wait

COMMANDS = ("You can use any of the following commands: \n\t [ADD] [DELETE] [DISABLE] [ENABLE] [HELP]"
            " [INSTALL] [UNINSTALL] [UPDATE]\n or use HELP [command] for more info")
SERVER = ('<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type>'
          '<name>%s</name><port><name>COM1</name></port></connection></operation></proto>')


class Console(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.env = dict(os.environ)
        for name, sub in (("STATE", "state"), ("RUNTIME", "run"), ("USER", "user"), ("DEV", "dev"),
                          ("VPORT", "vport"), ("PLUGIN", "plugins")):
            self.env["PVX_%s_DIR" % name] = os.path.join(self.root, sub)
        self.env["PVX_MIRROR_PORT"] = str(free_port())
        self.env["PVX_SCM"] = "process"
        self.env.pop("NOTIFY_SOCKET", None)
        self.service = None

    def tearDown(self):
        if self.service:
            self.service.terminate()
            self.service.communicate(timeout=WAIT)
        # The process back end's service, if a test left it running.
        self.tool("DISABLE")
        self.tmp.cleanup()

    def tool(self, *words):
        code, printed = run_console(self.env, *words, timeout=WAIT)
        self.assertEqual(code, 255)  # the same whatever happened
        return printed

    def run_service(self):
        self.service = subprocess.Popen([BIN, "run"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.service.stderr], [], [], WAIT)
        self.assertTrue(ready, "pvx_serv did not start")
        self.assertIn("control socket", self.service.stderr.readline())

    def test_help_and_unknown_words(self):
        self.assertEqual(self.tool("help"), COMMANDS)
        self.assertEqual(self.tool("nosuch"), COMMANDS)
        self.assertTrue(self.tool("HELP", "delete").startswith("The command DELETE removes"))
        self.assertTrue(self.tool("delete").startswith("The command DELETE removes"))

    def test_commands_reach_the_running_service(self):
        self.assertEqual(self.tool("ADD", "/XML=" + SERVER % "a"),
                         "Could not connect to service named pipe. It may be occupied by GUI or service "
                         "not running.\n")
        self.run_service()
        path = os.path.join(self.root, "a.xml")
        with open(path, "w") as f:
            f.write(SERVER % "a")
        # The message reaches the service and its answer is shown: here, the service's refusal
        # when no running connection of the kind can be made, or the success line.
        for words in ((os.path.join(self.root, "missing.xml"), path), ("/xml=" + SERVER % "a",)):
            out = self.tool("add", *words)
            if words[0].endswith("missing.xml"):
                self.assertTrue(out.startswith("Specified file was not found.\n"), out)
            self.assertTrue("Service returned the following error: " in out
                            or '"a" connection was created successfully' in out, out)
        out = self.tool("UPDATE", "nosuch", path)
        self.assertTrue(out.startswith("Service returned the following error: "), out)
        self.assertIn(self.tool("DELETE", "a"), ("Connection was deleted successfully",))
        # A client holding the control socket keeps the tool out.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as holder:
            holder.settimeout(WAIT)
            holder.connect(os.path.join(self.root, "run", "PVX_PIPE6"))
            holder.sendall(b'<proto version="6.0"><operation type="GETLIST"/></proto>')
            reply = b""
            while not reply.rstrip().endswith(b"</proto>"):
                chunk = holder.recv(4096)
                self.assertTrue(chunk)
                reply += chunk
            self.assertEqual(self.tool("DELETE", "a"),
                             "Could not connect to service named pipe. It may be occupied by GUI or "
                             "service not running.\n")

    def test_install_enable_disable_uninstall_with_the_process_back_end(self):
        self.assertEqual(self.tool("ENABLE"), "Error: Cannot start the service: The specified service "
                         "does not exist as an installed service.\n")
        self.assertEqual(self.tool("INSTALL", "/PATH=", "relative/pvx_serv"),
                         "Error: Cannot install the service: the program path must be absolute\n")
        self.assertEqual(self.tool("INSTALL", "/PATH=" + os.path.abspath(BIN)),
                         "Service was installed successfully\n")
        self.assertEqual(self.tool("enable"), "Service is enabled\n")
        self.assertEqual(self.tool("ENABLE"), "Error: Cannot start the service: An instance of the "
                         "service is already running.\n")
        self.assertEqual(self.tool("DISABLE"), "Service is disabled\n")
        self.assertEqual(self.tool("UNINSTALL"), "Service was uninstalled successfully\n")
        self.assertEqual(self.tool("UNINSTALL"), "Error: Cannot uninstall the service: The specified "
                         "service does not exist as an installed service.\n")


if __name__ == "__main__":
    unittest.main()
