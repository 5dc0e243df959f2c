"""The console tool of the real pvx_serv: help, connection commands against `pvx_serv run`, the
service commands through the process back end, and the exit code that tells success (0) from
failure (1)."""
import grp
import os
import pty
import re
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from service_process import (Service, free_port, locations_env, op, reply_type, run_console,
                             run_console_streams, wait_until)

BIN = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "pvx_serv")
WAIT = 60  # seconds: the bound on every wait

COMMANDS = ("You can use any of the following commands: \n\t [ADD] [DELETE] [DISABLE] [ENABLE] [HELP]"
            " [INSTALL] [UNINSTALL] [UPDATE]\n or use HELP [command] for more info\n")
# An unknown word: said, with the command list, on standard error.
UNKNOWN = 'pvx_serv: unknown command "%s"\n' + COMMANDS
SERVER = ('<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type>'
          '<name>%s</name><port><name>COM1</name></port></connection></operation></proto>')
BAD_FORMAT = "XML file was not loaded. Bad format.\n"
def default_stop_signals():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


PIPE_BUSY = "Could not connect to service named pipe. It may be occupied by GUI or service not running.\n"

# A loopback port held by the tests and never listened on: a client of it takes no port of this
# machine, so it is added whatever else runs here.
_closed = socket.socket()
_closed.bind(("127.0.0.1", 0))
CLOSED_PORT = _closed.getsockname()[1]


def client(name, com, element="proto"):
    """An ADD message (or, with element="connection", its connection element) of a client of the
    refused loopback port."""
    connection = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
                  '</network><port><name>%s</name></port></connection>' % (name, CLOSED_PORT, com))
    if element == "connection":
        return connection
    return '<proto version="6.0"><operation type="ADD">%s</operation></proto>' % connection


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
        self.run_tool("DISABLE")
        self.tmp.cleanup()

    def run_tool(self, *words):
        """The tool's exit code and what it printed."""
        return run_console(self.env, *words, timeout=WAIT)

    def tool(self, *words, code=0):
        """What the tool printed; its exit code must be `code`."""
        returned, out = self.run_tool(*words)
        self.assertEqual(returned, code, (words, out))
        return out

    def run_service(self):
        self.service = subprocess.Popen([BIN, "run"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.service.stderr], [], [], WAIT)
        self.assertTrue(ready, "pvx_serv did not start")
        self.assertIn("control socket", self.service.stderr.readline())

    def test_help_and_unknown_words(self):
        self.assertEqual(self.tool("help"), COMMANDS)
        self.assertEqual(self.tool("nosuch", code=2), UNKNOWN % "nosuch")
        self.assertTrue(self.tool("HELP", "delete").startswith("The command DELETE removes"))
        self.assertTrue(self.tool("delete", code=2).startswith("The command DELETE removes"))

    def test_commands_reach_the_running_service(self):
        self.assertEqual(self.tool("ADD", "/XML=" + SERVER % "a", code=1), PIPE_BUSY)
        self.run_service()
        path = os.path.join(self.root, "a.xml")
        with open(path, "w") as f:
            f.write(SERVER % "a")
        # The message reaches the service and its answer is shown: here, the service's refusal
        # when no running connection of the kind can be made, or the success line.
        for words in ((os.path.join(self.root, "missing.xml"), path), ("/xml=" + SERVER % "a",)):
            code, out = self.run_tool("add", *words)
            if words[0].endswith("missing.xml"):
                self.assertTrue(out.startswith("Specified file was not found.\n"), out)
            self.assertTrue("Service returned the following error: " in out
                            or '"a" connection was created successfully' in out, out)
            # A missing file is a failure, as is a refusal; only a line that did all it was asked
            # ends with 0.
            done = '"a" connection was created successfully' in out and "missing.xml" not in words[0]
            self.assertEqual(code, 0 if done else 1, out)
        out = self.tool("UPDATE", "nosuch", path, code=1)
        self.assertTrue(out.startswith("Service returned the following error: "), out)
        self.assertEqual(self.tool("DELETE", "a"), 'Connection was deleted successfully: "a"\n')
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
            self.assertEqual(self.tool("DELETE", "a", code=1), PIPE_BUSY)

    def test_install_enable_disable_uninstall_with_the_process_back_end(self):
        self.assertEqual(self.tool("ENABLE", code=1), "Error: Cannot start the service: The specified service "
                         "does not exist as an installed service.\n")
        self.assertEqual(self.tool("INSTALL", "/PATH=", "relative/pvx_serv", code=1),
                         "Error: Cannot install the service: the program path must be absolute\n")
        self.assertEqual(self.tool("INSTALL", "/PATH=" + os.path.abspath(BIN)),
                         "Service was installed successfully\n")
        self.assertEqual(self.tool("enable"), "Service is enabled\n")
        self.assertEqual(self.tool("ENABLE", code=1), "Error: Cannot start the service: An instance of the "
                         "service is already running.\n")
        self.assertEqual(self.tool("DISABLE"), "Service is disabled\n")
        self.assertEqual(self.tool("UNINSTALL"), "Service was uninstalled successfully\n")
        self.assertEqual(self.tool("UNINSTALL", code=1), "Error: Cannot uninstall the service: The specified "
                         "service does not exist as an installed service.\n")

    def test_exit_code_tells_success_from_each_failure(self):
        self.run_service()
        path = os.path.join(self.root, "b.xml")
        with open(path, "w") as f:
            f.write(client("b", "ttyS41"))
        missing = os.path.join(self.root, "missing.xml")
        cases = [
            ("help", ("HELP",), 0, COMMANDS),
            ("help of a command", ("help", "ADD"), 0, "The command ADD adds"),
            ("added", ("ADD", "/XML=" + client("a", "ttyS40")), 0, '"a" connection was created successfully'),
            ("added from a file", ("add", path), 0, '"b" connection was created successfully'),
            ("updated", ("UPDATE", "a", "/XML=" + client("a", "ttyS42")), 0, "Connection was updated successfully"),
            ("renamed", ("UPDATE", "b", path.replace("b.xml", "c.xml")), 0, "Connection was updated successfully"),
            ("deleted", ("DELETE", "a"), 0, "Connection was deleted successfully"),
            ("unknown command", ("NOSUCH",), 2, UNKNOWN % "NOSUCH"),
            ("help of an unknown command", ("HELP", "NOSUCH"), 2, UNKNOWN % "NOSUCH"),
            ("missing arguments", ("UPDATE", "b"), 2, "The command UPDATE modifies"),
            ("no source to add", ("ADD",), 2, "The command ADD adds"),
            ("no name to delete", ("DELETE",), 2, "The command DELETE removes"),
            ("missing file", ("ADD", missing), 1, "Specified file was not found."),
            ("missing file, then one added", ("ADD", missing, "/XML=" + client("d", "ttyS43")), 1,
             '"d" connection was created successfully'),
            ("bad XML", ("ADD", "/XML=<proto"), 1, "XML file was not loaded. Bad format."),
            ("no connection type", ("UPDATE", "c", "/XML=<proto><operation type=\"ADD\"><connection>"
                                    "<name>c</name></connection></operation></proto>"), 1,
             "Type of connection was not specified in XML."),
            ("refused by the service", ("ADD", "/XML=" + client("c", "ttyS44")), 1,
             "Service returned the following error: Connection c (Com port: ttyS44) is already presented"),
            ("not found by the service", ("UPDATE", "nosuch", path), 1,
             "Service returned the following error: Connection with requested name was not found"),
        ]
        with open(path.replace("b.xml", "c.xml"), "w") as f:
            f.write(client("c", "ttyS41"))
        for label, words, code, text in cases:
            with self.subTest(label):
                out = self.tool(*words, code=code)
                self.assertIn(text, out)
        # The service not running (busy with another client: test_commands_reach_the_running_service).
        self.service.terminate()
        self.service.communicate(timeout=WAIT)
        self.service = None
        self.assertEqual(self.tool("DELETE", "c", code=1), PIPE_BUSY)


class XmlSources(unittest.TestCase):
    """What ADD and UPDATE make of each kind of source, given as a file and as /XML=: the exit
    code, the lines printed, and the connections the real service has afterwards."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.service = Service(self.tmp.name).start()
        self.addCleanup(self.service.stop)
        self.count = 0

    def unique(self):
        """A name and a serial port no connection has yet."""
        self.count += 1
        return "x%d" % self.count, "ttyS%d" % (100 + self.count)

    def file(self, text):
        self.count += 1
        path = os.path.join(self.tmp.name, "source%d.xml" % self.count)
        with open(path, "w") as f:
            f.write(text)
        return path

    def listed(self):
        """Each connection's name and serial port, in the service's order."""
        _, _, listing = reply_type(self.service.request(op("GETLIST")))
        return [(c.findtext("name"), c.findtext("port/name")) for c in listing.findall("connection")]

    def console(self, *words):
        return run_console(self.service.env, *words, timeout=WAIT)

    def assert_refused(self, out, source, line=BAD_FORMAT):
        """The console's line, then one that names the source (a file's path, or /XML=)."""
        self.assertTrue(out.startswith(line), out)
        reason = out[len(line):].split("\n")[0]
        self.assertIn(source, reason, out)

    def test_add_takes_messages_and_connection_elements_and_refuses_anything_else(self):
        text_file = "A serial port server\ntype: SERVER\nport: COM1\n"
        cases = [
            # label, the source's text made from fresh (name, port) pairs, how many pairs, accepted
            ("a connection element", lambda c: client(*c[0], element="connection"), 1, True),
            ("an ADD message", lambda c: client(*c[0]), 1, True),
            ("a backup of three", lambda c: "".join(client(*p) + "\n\n" for p in c), 3, True),
            ("an unknown element", lambda c: "<foo/>", 0, False),
            ("not xml", lambda c: "not xml", 0, False),
            ("a text file", lambda c: text_file, 0, False),
            ("broken xml", lambda c: "<proto><operation type=\"ADD\">", 0, False),
            ("an element without a type", lambda c: "<connection><name>%s</name></connection>" % c[0][0], 1,
             False),
        ]
        for label, make, count, accepted in cases:
            for form in ("file", "/XML="):
                with self.subTest(label, form=form):
                    pairs = [self.unique() for _ in range(count)]
                    text = make(pairs)
                    word = self.file(text) if form == "file" else "/XML=" + text
                    before = self.listed()
                    code, out = self.console("ADD", word)
                    if accepted:
                        self.assertEqual(code, 0, out)
                        self.assertEqual(out, "".join('\n"%s" connection was created successfully\n' % name
                                                      for name, _ in pairs))
                        self.assertEqual(self.listed(), before + pairs)
                    else:
                        self.assertEqual(code, 1, out)
                        self.assert_refused(out, word if form == "file" else "/XML=")
                        self.assertEqual(self.listed(), before)

    def test_add_sends_no_other_request(self):
        # A DELETE or UPDATE message handed to ADD is refused, not sent: the connection stays.
        name, com = self.unique()
        self.assertEqual(self.console("ADD", "/XML=" + client(name, com))[0], 0)
        for message in (op("DELETE", body="<connection><name>%s</name></connection>" % name),
                        op("UPDATE", ' applyto="%s"' % name,
                           client(name, "ttyS99", element="connection"))):
            with self.subTest(message):
                code, out = self.console("ADD", "/XML=" + message)
                self.assertEqual(code, 1, out)
                self.assert_refused(out, "/XML=")
                self.assertEqual(self.listed(), [(name, com)])

    def test_one_bad_source_fails_the_line_and_the_others_are_added(self):
        for form in ("file", "/XML="):
            with self.subTest(form=form):
                good = [self.unique() for _ in range(2)]
                words = [client(*good[0]), "<foo/>", client(*good[1], element="connection")]
                words = [self.file(w) if form == "file" else "/XML=" + w for w in words]
                before = self.listed()
                code, out = self.console("ADD", *words)
                self.assertEqual(code, 1, out)
                created = '\n"%s" connection was created successfully\n'
                self.assertTrue(out.startswith(created % good[0][0]), out)
                self.assert_refused(out[len(created % good[0][0]):], words[1] if form == "file" else "/XML=")
                self.assertTrue(out.endswith(created % good[1][0]), out)
                self.assertEqual(self.listed(), before + good)
        # Among several /XML= texts, the line names which one.
        code, out = self.console("ADD", "/XML=" + client(*self.unique()), "/XML=not xml")
        self.assertEqual(code, 1, out)
        self.assertIn("/XML= text (argument 2)", out)

    def test_update_takes_one_connection_and_refuses_anything_else(self):
        name, com = self.unique()
        self.assertEqual(self.console("ADD", "/XML=" + client(name, com))[0], 0)
        cases = [
            # label, source, accepted: the connection then runs on the port named in it
            ("a connection element", lambda port: client(name, port, element="connection"), True),
            ("an ADD message", lambda port: client(name, port), True),
            ("a backup of two", lambda port: client(name, port) + "\n\n" + client("other", "ttyS98"), False),
            ("an unknown element", lambda port: "<foo/>", False),
            ("not xml", lambda port: "not xml", False),
            ("a text file", lambda port: "name: %s\nport: %s\n" % (name, port), False),
        ]
        for label, make, accepted in cases:
            for form in ("file", "/XML="):
                with self.subTest(label, form=form):
                    port = self.unique()[1]
                    text = make(port)
                    word = self.file(text) if form == "file" else "/XML=" + text
                    before = self.listed()
                    code, out = self.console("UPDATE", name, word)
                    if accepted:
                        self.assertEqual((code, out), (0, "Connection was updated successfully"))
                        self.assertEqual(self.listed(), [(name, port)])
                    else:
                        self.assertEqual(code, 1, out)
                        self.assert_refused(out, word if form == "file" else "/XML=")
                        self.assertEqual(self.listed(), before)


def tcp_server(name, com, port):
    return ('<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type><name>%s</name>'
            '<network><incomeport port="%d"/></network><port><name>%s</name></port></connection></operation>'
            '</proto>' % (name, port, com))


class StoppedAdd(unittest.TestCase):
    """ADD stops at the first connection the service refuses: the output names that connection and
    says what was not sent."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.service = Service(self.tmp.name).start()
        self.addCleanup(self.service.stop)

    def test_a_refusal_names_its_connection_and_what_was_not_sent(self):
        # The second server's TCP port is held by another program: its listen fails.
        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("0.0.0.0", 0))
        held.listen(1)
        path = os.path.join(self.tmp.name, "three.xml")
        with open(path, "w") as f:
            f.write(tcp_server("first", "ttyS50", free_port()) + "\n" +
                    tcp_server("second", "ttyS51", held.getsockname()[1]) + "\n" +
                    tcp_server("third", "ttyS52", free_port()) + "\n")
        later = os.path.join(self.tmp.name, "later.xml")
        code, out = run_console(self.service.env, "ADD", path, later, timeout=WAIT)
        self.assertEqual(code, 1, out)
        lines = out.split("\n")
        self.assertEqual(lines[:2], ["", '"first" connection was created successfully'], out)
        self.assertTrue(lines[2].startswith("Service returned the following error: "), out)
        self.assertEqual(lines[3:], ['file "%s", item 2 of 3: "second" connection was not created' % path,
                                     'ADD stops at a failure; not sent: from file "%s", 1 item: "third"; '
                                     'file "%s"' % (path, later), ""])
        self.assertEqual(self.service.listed(), ["first"])


class SilentControlSocket(unittest.TestCase):
    """A socket the test listens on at the control socket's path, and never answers."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.env = locations_env(self.tmp.name)
        os.makedirs(os.path.join(self.tmp.name, "run"))
        self.control = os.path.join(self.tmp.name, "run", "PVX_PIPE6")
        self.silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(self.silent.close)
        self.silent.bind(self.control)
        self.silent.listen(8)
        self.silent.settimeout(WAIT)

    def start(self, *words, preexec_fn=None):
        # As from a terminal: the stop signals at their default, whatever this test was started with.
        tool = subprocess.Popen([BIN, *words], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, preexec_fn=preexec_fn or default_stop_signals)
        self.addCleanup(lambda: tool.poll() is None and (tool.kill(), tool.communicate()))
        client, _ = self.silent.accept()  # the tool connects before it reads any source
        self.addCleanup(client.close)
        client.settimeout(WAIT)
        return tool, client

    def assert_ends(self, tool, sig):
        """The tool ends within 1 s of the signal, by that signal; what it printed on standard
        error (standard output has nothing)."""
        self.assertIsNone(tool.poll())
        sent = time.monotonic()
        tool.send_signal(sig)
        out, err = tool.communicate(timeout=WAIT)
        self.assertEqual(out, "")
        self.assertLess(time.monotonic() - sent, 1.0)
        self.assertEqual(tool.returncode, -sig)
        return err


class StopSignals(SilentControlSocket):
    """Ctrl+C (SIGINT) and SIGTERM end the console tool at once, whatever it waits for: a FIFO
    nobody writes, or a service that does not answer (here a socket the test listens on at the
    control socket's path, and never answers). Devices and sockets are not read as sources."""

    def test_a_stop_signal_ends_the_tool_at_once(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest("a FIFO nobody opens to write", sig=sig.name):
                fifo = os.path.join(self.tmp.name, "fifo-%d" % sig)
                os.mkfifo(fifo)
                tool, _ = self.start("ADD", fifo)
                self.assert_ends(tool, sig)
            with self.subTest("a FIFO opened and never written", sig=sig.name):
                fifo = os.path.join(self.tmp.name, "open-fifo-%d" % sig)
                os.mkfifo(fifo)
                tool, _ = self.start("ADD", fifo)
                writer = []

                def opened():
                    try:
                        writer.append(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                        return True
                    except OSError:  # ENXIO: the tool has not opened it yet
                        return False
                self.assertTrue(wait_until(opened))
                self.addCleanup(os.close, writer[0])
                self.assertEqual(self.assert_ends(tool, sig),
                                 '\nStopped while reading file "%s": nothing of it was sent.\n' % fifo)
            with self.subTest("a service that does not answer", sig=sig.name):
                tool, client = self.start("ADD", "/XML=" + SERVER % "a")
                request = b""
                while not request.rstrip().endswith(b"</proto>"):
                    chunk = client.recv(4096)
                    self.assertTrue(chunk)
                    request += chunk
                self.assertEqual(self.assert_ends(tool, sig), "\nStopped while waiting for the service's reply: "
                                 "the command was sent and may have been carried out.\n")

    def test_a_control_socket_this_user_may_not_open_says_so(self):
        os.chmod(self.control, 0o660)
        preexec = None
        if os.geteuid() == 0:  # root opens anything: the tool runs as another user
            for folder in (self.tmp.name, os.path.join(self.tmp.name, "run")):
                os.chmod(folder, 0o755)
            preexec = lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534))  # noqa: E731
        else:
            os.chmod(self.control, 0)
        done = subprocess.run([BIN, "DELETE", "a"], env=self.env, capture_output=True, text=True, timeout=WAIT,
                              preexec_fn=preexec)
        try:
            grp.getgrnam("pvx")
            why = ("Permission denied: %s is open to root, the service's user and the members of the group "
                   "\"pvx\"; add this user to that group (usermod -aG pvx USER as root, then log in again), or "
                   "run the command as root.\n")
        except KeyError:
            why = ("Permission denied: %s is open to root and the service's user only, as the system has no "
                   "group \"pvx\"; run the command as root, or make that group (groupadd pvx as root), restart "
                   "the service and add this user to it.\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", PIPE_BUSY + why % self.control))

    def test_devices_and_sockets_are_refused_unread(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        for label, path, what in (("a terminal", os.ttyname(slave), "a device"),
                                  ("a socket", self.control, "a socket")):
            with self.subTest(label):
                tool, _ = self.start("ADD", path)
                out, err = tool.communicate(timeout=WAIT)
                self.assertEqual((tool.returncode, out), (1, ""), err)
                self.assertEqual(err, 'XML file was not loaded. Bad format.\nfile "%s": %s, not a file: it is not '
                                 'read\n' % (path, what))


class ShellHabits(SilentControlSocket):
    """The console tool behaves as a Linux shell tool: signals its starter ignores stay ignored,
    errors go to standard error and results to standard output, a failed write fails the tool,
    misuse exits with 2 and --help with 0."""

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        def ignoring():  # nohup, and a script's "cmd &"
            default_stop_signals()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        fifo = os.path.join(self.tmp.name, "fifo")
        os.mkfifo(fifo)
        tool, _ = self.start("ADD", fifo, preexec_fn=ignoring)
        writer = []

        def opened():  # the tool reads the FIFO: the note of what a stop cuts short is set
            try:
                writer.append(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                return True
            except OSError:  # ENXIO: the tool has not opened it yet
                return False
        self.assertTrue(wait_until(opened))
        self.addCleanup(os.close, writer[0])
        tool.send_signal(signal.SIGHUP)
        tool.send_signal(signal.SIGINT)
        # Pending together, the lower numbers come first: SIGTERM ends it, and only SIGTERM.
        self.assertEqual(self.assert_ends(tool, signal.SIGTERM),
                         '\nStopped while reading file "%s": nothing of it was sent.\n' % fifo)

    def test_results_and_errors_go_to_their_streams_with_the_habits_exit_codes(self):
        missing = os.path.join(self.tmp.name, "missing.xml")
        cases = (
            # words, exit code, standard output, standard error (its start)
            (("--help",), 0, COMMANDS, ""),
            (("HELP", "HELP"), 0, "The command HELP lists the commands, or prints the help of one.\n"
                                  "Syntax: PVX_SERVICE HELP [command]\n", ""),
            (("GETLIST",), 2, "", UNKNOWN % "GETLIST"),
            (("DELETE",), 2, "", "The command DELETE removes"),
            (("run", "--help"), 0, "Usage: pvx_serv run\n", None),
            (("run", "now"), 2, "", "Usage: pvx_serv run\n"),
            (("ADD", missing), 1, "", "Specified file was not found.\n"),
        )
        for words, code, out, err in cases:
            with self.subTest(words=words):
                returned, printed, errors = run_console_streams(self.env, *words)
                self.assertEqual(returned, code, (printed, errors))
                self.assertTrue(printed.startswith(out) and (out or not printed), printed)
                if err is not None:
                    self.assertTrue(errors.startswith(err) and (err or not errors), errors)
        # "run --help" starts no service: it ended at once, within the bound above.
        # No word, outside systemd: what this program is, and 2.
        env = dict(self.env)
        env.pop("NOTIFY_SOCKET", None)
        done = subprocess.run([BIN], env=env, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertIn("pvx_serv run", done.stderr)

    def test_output_that_cannot_be_written_fails_the_tool(self):
        with open("/dev/full", "w") as full:
            done = subprocess.run([BIN, "HELP"], env=self.env, stdout=full, stderr=subprocess.PIPE, text=True,
                                  timeout=WAIT)
        self.assertEqual(done.returncode, 1)
        self.assertIn("pvx_serv: write error: ", done.stderr)


PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "CONNECTION_XML.md")


class ConnectionXmlPage(unittest.TestCase):
    """docs/CONNECTION_XML.md: each ADD message on the page is added as it stands by the real
    service, and the connection element it shows in full is what the service keeps for one of
    them, and adds the same connection given alone."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.service = Service(self.tmp.name).start()
        self.addCleanup(self.service.stop)
        with open(PAGE) as f:
            blocks = re.findall(r"```xml\n(.*?)```", f.read(), re.S)
        self.messages = [b for b in blocks if b.startswith("<proto")]
        self.elements = [b for b in blocks if b.startswith("<connection>")]

    def add(self, text):
        path = os.path.join(self.tmp.name, "example.xml")
        with open(path, "w") as f:
            f.write(text)
        return run_console(self.service.env, "ADD", path, timeout=WAIT)

    def kept(self, name):
        """The connection element the service lists for the name, one element a line."""
        reply = self.service.request(op("GETLIST"))
        found = re.search(r"<connection>\n<type>[A-Z]+</type>\n<name>%s</name>\n.*?</connection>\n" % re.escape(name),
                          reply, re.S)
        self.assertTrue(found, reply)
        return found.group(0)

    def test_each_example_is_added_as_it_stands(self):
        kinds = [re.search(r"<type>(\w+)</type>", m).group(1) for m in self.messages]
        self.assertEqual(sorted(kinds), ["CLIENT", "SERVER", "UDP"])
        for message in self.messages:
            name = re.search(r"<name>([^<]*)</name>", message).group(1)
            with self.subTest(name):
                self.assertEqual(self.add(message), (0, '\n"%s" connection was created successfully\n' % name))
        self.assertEqual(len(self.elements), 1)
        element = self.elements[0]
        name = re.search(r"<name>([^<]*)</name>", element).group(1)
        # The page indents what the service writes one element a line.
        written = "".join(line.strip() + "\n" for line in element.splitlines())
        self.assertEqual(self.kept(name), written)
        self.assertEqual(self.service.request(op("DELETE", body="<connection><name>%s</name></connection>" % name))
                         .count("SUCCESS"), 1)
        self.assertEqual(self.add(element), (0, '\n"%s" connection was created successfully\n' % name))
        self.assertEqual(self.kept(name), written)


if __name__ == "__main__":
    unittest.main()
