"""What the real pvx_serv keeps in its store and what comes back after a restart: names of every
form, refusals that leave nothing running or stored, the remains of a killed write, hostile entries
in the store, COM port names that differ only in case, and the start reported to a service manager."""
import os
import signal
import socket
import stat
import sys
import tempfile
import unittest
import uuid
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, Service, notify_socket, op, reply_type, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

# The tests load their stored connections without the pause between them.
NO_PAUSE = {"PVX_LOAD_PAUSE_MS": "0"}


# A loopback port held by the tests and never listened on: connections to it are refused at once,
# so the stored connections need no port of their own.
_closed = socket.socket()
_closed.bind(("127.0.0.1", 0))
CLOSED_PORT = _closed.getsockname()[1]


def server(name, com, virtual=False):
    """A connection that takes no network port: a client of the refused loopback port."""
    kind = "<type>Virtual</type>" if virtual else ""
    return ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
            '</network><port>%s<name>%s</name></port></connection>' % (escape(name), CLOSED_PORT, kind, com))


def client(name, com, proxy_port, target_port, pwd=None, virtual=True):
    auth = '<auth user="me" pwd="%s"/>' % pwd if pwd is not None else ""
    return ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
            '</network><port>%s<name>%s</name></port><proxy type="HTTP" dns="0">'
            '<host name="127.0.0.1" port="%d"/>%s</proxy></connection>'
            % (escape(name), target_port, "<type>Virtual</type>" if virtual else "", com, proxy_port, auth))


def config_dir(root):
    return os.path.join(root, "state", "registry", "Config")


def stored_entries(root):
    path = config_dir(root)
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


def listed(service):
    return sorted(service.listed())


def ended(service):
    """Ends a service that a failed test left running."""
    if service.proc is not None and service.proc.poll() is None:
        service.proc.kill()
        service.proc.communicate()


class StoreCase(unittest.TestCase):
    def started(self, service, wait_ready=True):
        """Starts the service; it is ended with the test whatever happens."""
        self.addCleanup(ended, service)
        return service.start(wait_ready)

    def restarted(self, service, extra=None):
        code, err = service.stop()
        self.assertEqual(code, 0, err)
        return self.started(Service(service.root, extra=dict(NO_PAUSE, **(extra or {}))))


class NamesComeBack(StoreCase):
    """Every name the service takes is listed again after a restart; the ones it cannot keep are
    refused up front."""

    def test_names_of_every_form_after_a_restart(self):
        kept = "kept"
        too_long = "Connection name is too long"
        cases = [
            ("backslash", "a\\b", kept),
            ("two backslashes", "\\lead\\and\\trail\\", kept),
            ("leading blank", " leading", kept),
            ("trailing blank", "trailing ", kept),
            ("looks percent-encoded", "%41.%2E", kept),
            ("dots", "..", kept),
            ("255 Latin", "L" * 255, kept),
            ("255 Cyrillic", "Ж" * 255, kept),
            ("255 CJK", "漢" * 255, kept),
            ("130 emoji fill 260 UTF-16 units", "😀" * 130, kept),
            ("260 Latin", "x" * 260, kept),
            ("differs only in case", "Case", kept),
            ("differs only in case", "CASE", kept),
            ("261 Latin", "y" * 261, too_long),
            ("255 emoji", "😀" * 255, too_long),
        ]
        with tempfile.TemporaryDirectory() as root:
            service = self.started(Service(root, extra=NO_PAUSE))
            try:
                expected = []
                for number, (label, name, outcome) in enumerate(cases):
                    with self.subTest(label):
                        kind, what = service.add(server(name, "ttyS%d" % (100 + number)))
                        if outcome == kept:
                            self.assertEqual((kind, what), ("SUCCESS", None))
                            expected.append(name)
                        else:
                            self.assertEqual(kind, "ERROR")
                            self.assertIn(outcome, what)
                            self.assertIsNone(service.status(name))
                self.assertEqual(listed(service), sorted(expected))
                # One key folder per kept connection, each holding its settings: nothing nested.
                entries = stored_entries(root)
                self.assertEqual(len(entries), len(expected), entries)
                for entry in entries:
                    self.assertTrue(os.path.isfile(os.path.join(config_dir(root), entry, "settings.val")), entry)
                service = self.restarted(service)
                self.assertEqual(listed(service), sorted(expected))

                # Renamed to a name of another form and back, deleted: the keys follow.
                renamed = "rename\\d " + "Ж" * 200
                self.assertEqual(reply_type(service.request(
                    op("UPDATE", ' applyto="%s"' % escape("a\\b"), server(renamed, "ttyS100"))))[0], "SUCCESS")
                self.assertEqual(reply_type(service.request(
                    op("DELETE", body="<connection><name>%s</name></connection>" % escape("L" * 255))))[0],
                    "SUCCESS")
                expected = sorted(set(expected) - {"a\\b", "L" * 255} | {renamed})
                self.assertEqual(len(stored_entries(root)), len(expected))
                service = self.restarted(service)
                self.assertEqual(listed(service), expected)
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)


class RefusalsLeaveNothing(StoreCase):
    """An ERROR reply leaves GETSTAT, the virtual ports, the proxy and the store as they were."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        # A proxy that is never answered: the test only looks at which CONNECTs reach it.
        self.proxy = socket.socket()
        self.proxy.bind(("127.0.0.1", 0))
        self.proxy.listen(16)
        self.proxy_port = self.proxy.getsockname()[1]
        self.service = self.started(Service(self.root, extra=NO_PAUSE))

    def tearDown(self):
        code, err = self.service.stop()
        self.proxy.close()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def vport(self, name):
        return os.path.join(self.root, "vport", name)

    def first_connect(self):
        """The request line of the first CONNECT that reaches the proxy."""
        self.proxy.settimeout(WAIT)
        peer, _ = self.proxy.accept()
        with peer:
            peer.settimeout(WAIT)
            data = b""
            while b"\r\n" not in data:
                chunk = peer.recv(4096)
                if not chunk:
                    break
                data += chunk
        return data.split(b"\r\n")[0].decode()

    def test_refused_add_and_update_change_nothing(self):
        # 0x41 ^ 0x5A is ESC: the plain proxy password holds a control character.
        control_password = "41"
        self.assertEqual(self.service.add(server("keep", "COM30", virtual=True)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: os.path.islink(self.vport("COM30"))))
        before = stored_entries(self.root)
        refused = [
            ("proxy password with a control character",
             client("pwd", "COM31", self.proxy_port, 1001, pwd=control_password), "pwd", "COM31",
             "control characters"),
            ("name too long to keep", server("😀" * 255, "COM32", virtual=True), "😀" * 255, "COM32",
             "Connection name is too long"),
        ]
        for label, connection, name, com, text in refused:
            with self.subTest(label):
                kind, what = self.service.add(connection)
                self.assertEqual(kind, "ERROR")
                self.assertIn(text, what)
                self.assertIsNone(self.service.status(name))
                self.assertFalse(os.path.lexists(self.vport(com)))
                self.assertEqual(listed(self.service), ["keep"])
                # A second ADD of the name is not taken for a duplicate.
                kind, what = self.service.add(connection)
                self.assertNotIn("already presented", what or "")
        self.assertEqual(stored_entries(self.root), before)

        # An UPDATE that cannot be stored leaves the connection as it was, running and stored.
        kind, what, _ = reply_type(self.service.request(op(
            "UPDATE", ' applyto="keep"', client("keep", "COM30", self.proxy_port, 1002, pwd=control_password))))
        self.assertEqual(kind, "ERROR")
        self.assertIn("control characters", what)
        self.assertEqual(self.service.status("keep").find("port") is not None, True)
        self.assertTrue(os.path.islink(self.vport("COM30")))

        # The first CONNECT the proxy sees is that of a connection that was accepted.
        self.assertEqual(self.service.add(client("through", "COM33", self.proxy_port, 1003)), ("SUCCESS", None))
        self.assertEqual(self.first_connect(), "CONNECT 127.0.0.1:1003 HTTP/1.0")

        self.service = self.restarted(self.service)
        self.assertEqual(listed(self.service), ["keep", "through"])
        _, _, listing = reply_type(self.service.request(op("GETLIST")))
        kept = [c for c in listing.findall("connection") if c.findtext("name") == "keep"][0]
        self.assertIsNone(kept.find("proxy/auth"))


class StoreAtStart(StoreCase):
    """What the service finds in its store when it starts."""

    def test_remains_of_a_killed_write_are_removed(self):
        with tempfile.TemporaryDirectory() as root:
            service = self.started(Service(root, extra=NO_PAUSE))
            self.assertEqual(service.add(server("whole", "ttyS60")), ("SUCCESS", None))
            code, err = service.stop()
            self.assertEqual(code, 0, err)
            config = config_dir(root)
            # What a writer killed mid-ADD leaves: a key folder holding only its temporary file, a
            # long name's key holding its name but no settings yet, and a key moved aside to delete.
            os.makedirs(os.path.join(config, "half"), mode=0o700)
            with open(os.path.join(config, "half", ".tmp-a1B2c3"), "w") as f:
                f.write("multi_sz\n<proto")
            named = "%01" + str(uuid.uuid4())
            os.makedirs(os.path.join(config, named), mode=0o700)
            with open(os.path.join(config, named, "name.val"), "w") as f:
                f.write("sz\nsomething long")
            os.makedirs(os.path.join(config, ".del-Xy12Z9", "k"))
            with open(os.path.join(config, "whole", ".tmp-Zz9Yy8"), "w") as f:
                f.write("multi_sz\n")

            service = self.started(LoggedService(root, extra=NO_PAUSE))
            try:
                self.assertEqual(service.listed(), ["whole"])
                self.assertEqual(stored_entries(root), ["whole"])
                self.assertEqual(sorted(os.listdir(os.path.join(config, "whole"))), ["settings.val"])
                lines = service.wait_log("the remains of an interrupted write", 2)
                self.assertFalse(any("Could not retrieve settings" in line for line in lines), lines)
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)

    def test_a_broken_settings_value_is_logged_with_why(self):
        with tempfile.TemporaryDirectory() as root:
            service = self.started(Service(root, extra=NO_PAUSE))
            for number, name in enumerate(["broken-xml", "no-message", "not-a-value", "whole"]):
                self.assertEqual(service.add(server(name, "ttyS%d" % (60 + number))), ("SUCCESS", None))
            code, err = service.stop()
            self.assertEqual(code, 0, err)
            config = config_dir(root)
            written = {
                "broken-xml": b'multi_sz\n<proto version="6.0">\0<operation type="ADD">\0<connection>\0</proto>\0',
                "no-message": b"multi_sz\n<connection/>\0",
                # Written by hand without the NUL that ends each line.
                "not-a-value": b'multi_sz\n<proto version="6.0"><operation type="ADD"><connection>',
            }
            for name, data in written.items():
                with open(os.path.join(config, name, "settings.val"), "wb") as f:
                    f.write(data)

            service = self.started(LoggedService(root, extra=NO_PAUSE))
            try:
                self.assertEqual(service.listed(), ["whole"])
                lines = service.wait_log("Broken registry entry.", 3)
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)
            broken = sorted(line[line.index("Broken registry entry."):] for line in lines
                            if "Broken registry entry." in line)
            self.assertEqual(broken, [
                "Broken registry entry. Connection broken-xml will be omitted: its settings are no control "
                "message: the XML is broken: Start-end tags mismatch at offset 60",
                "Broken registry entry. Connection no-message will be omitted: its settings are no control "
                "message: <connection> holds no <operation>",
                "Broken registry entry. Connection not-a-value will be omitted: its \"settings\" file is not a "
                "value of the store: it must begin with the line \"multi_sz\" and end each line of the message "
                "with a NUL",
            ])
            self.assertFalse(any("older layout" in line for line in lines), lines)
            self.assertEqual(stored_entries(root), ["broken-xml", "no-message", "not-a-value", "whole"])

    def test_fifo_device_node_and_symlinks_are_skipped(self):
        with tempfile.TemporaryDirectory() as root:
            service = self.started(Service(root, extra=NO_PAUSE))
            for number, name in enumerate(["a-good", "fifo", "node", "link", "z-good"]):
                self.assertEqual(service.add(server(name, "ttyS%d" % (70 + number))), ("SUCCESS", None))
            code, err = service.stop()
            self.assertEqual(code, 0, err)
            config = config_dir(root)
            os.unlink(os.path.join(config, "fifo", "settings.val"))
            os.mkfifo(os.path.join(config, "fifo", "settings.val"))
            os.unlink(os.path.join(config, "node", "settings.val"))
            try:
                os.mknod(os.path.join(config, "node", "settings.val"), 0o600 | stat.S_IFCHR, os.makedev(1, 5))
            except PermissionError:
                os.symlink("/dev/zero", os.path.join(config, "node", "settings.val"))  # a device all the same
            os.unlink(os.path.join(config, "link", "settings.val"))
            os.symlink(os.path.join(config, "a-good", "settings.val"), os.path.join(config, "link", "settings.val"))
            os.symlink(os.path.join(config, "z-good"), os.path.join(config, "folder-link"))

            service = self.started(LoggedService(root, extra=NO_PAUSE))
            try:
                self.assertEqual(service.listed(), ["a-good", "z-good"])
                lines = service.wait_log("its stored settings are not a regular file", 3)
                self.assertEqual(sum("folder-link is not a folder and was skipped" in line for line in lines), 1)
                # The store still takes writes and the control socket still answers.
                self.assertEqual(service.add(server("after", "ttyS79")), ("SUCCESS", None))
                self.assertEqual(service.listed(), ["a-good", "z-good", "after"])
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(config, "fifo", "settings.val")).st_mode))


class PortNames(StoreCase):
    """COMn names are one port whatever their case, from the control socket, the console tool and
    a mirror request; other names keep their case."""

    def test_com_port_in_another_case_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            service = self.started(LoggedService(root, extra=NO_PAUSE))
            try:
                self.assertEqual(service.add(server("upper", "COM5")), ("SUCCESS", None))
                self.assertEqual(service.add(server("tty", "ttyS5")), ("SUCCESS", None))
                cases = [
                    ("lower case", "com5", "ERROR"),
                    ("mixed case", "Com5", "ERROR"),
                    ("tty name in another case", "TTYS5", "SUCCESS"),
                ]
                for label, com, expected in cases:
                    with self.subTest(label):
                        kind, what = service.add(server("other " + com, com))
                        self.assertEqual(kind, expected, what)
                        if expected == "ERROR":
                            self.assertEqual(what, "Port %s [Real] is already in use. Connection was not created." % com)

                # The console tool goes through the same check.
                console = Service(root, args=("ADD", "/XML=" + server("console", "cOm5")))
                self.started(console, False)
                console.proc.communicate(timeout=WAIT)
                self.assertNotIn("console", service.listed())

                # So does a mirror request created at once: com5 is refused, COM6 after it is made.
                service.set_option(2)
                mirror = ('<proto version="6.0"><operation type="MIRROR"><connection><type>CLIENT</type>'
                          '<name>m</name><network><host name="127.0.0.1" port="%d"/></network>'
                          '<port><name>%%s</name></port></connection></operation></proto>' % CLOSED_PORT)
                service.send([mirror % "com5"])
                service.send([mirror % "COM6"])
                self.assertTrue(wait_until(lambda: "Client COM6 Mirrored" in service.listed()))
                self.assertNotIn("Client com5 Mirrored", service.listed())
                service.wait_log("Port com5 [Real] is already in use", 2)
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)


class StartUnderServiceManager(StoreCase):
    """Before each stored connection loads, the service asks a service manager for more start time
    and says how far it got; READY comes once all are loaded."""

    def store_servers(self, root, count, first_com):
        """Stores servers c0, c1, ... on ttyS<first_com>, ... through a service that then stops."""
        service = self.started(Service(root, extra=NO_PAUSE))
        for number in range(count):
            self.assertEqual(service.add(server("c%d" % number, "ttyS%d" % (first_com + number))),
                             ("SUCCESS", None))
        code, err = service.stop()
        self.assertEqual(code, 0, err)

    def notify_socket(self, root):
        path, manager = notify_socket(root)
        self.addCleanup(manager.close)
        return path, manager

    def test_each_stored_connection_extends_the_start(self):
        with tempfile.TemporaryDirectory() as root:
            self.store_servers(root, 3, first_com=90)

            path, manager = self.notify_socket(root)
            service = self.started(Service(root, args=(), extra=dict(NO_PAUSE, NOTIFY_SOCKET=path)), False)
            messages = []
            while not messages or messages[-1] != b"READY=1":
                messages.append(manager.recv(4096))
            self.assertEqual(messages, [
                b"EXTEND_TIMEOUT_USEC=60000000\nSTATUS=Loading connection 1 of 3",
                b"EXTEND_TIMEOUT_USEC=60000000\nSTATUS=Loading connection 2 of 3",
                b"EXTEND_TIMEOUT_USEC=60000000\nSTATUS=Loading connection 3 of 3",
                b"STATUS=Loaded 3 stored connections",
                b"READY=1",
            ])
            self.assertEqual(sorted(service.listed()), ["c0", "c1", "c2"])
            service.proc.send_signal(signal.SIGTERM)
            service.proc.communicate(timeout=WAIT)
            self.assertEqual(service.proc.returncode, 0)

    def test_the_status_counts_what_was_not_loaded(self):
        with tempfile.TemporaryDirectory() as root:
            self.store_servers(root, 5, first_com=80)
            # c3 now names c0's serial port: it stays stored, and is not loaded.
            settings = os.path.join(config_dir(root), "c3", "settings.val")
            with open(settings, "rb") as f:
                text = f.read()
            with open(settings, "wb") as f:
                f.write(text.replace(b"ttyS83", b"ttyS80"))

            path, manager = self.notify_socket(root)
            service = LoggedService(root, extra=dict(NO_PAUSE, NOTIFY_SOCKET=path))
            service.args = ()  # the service mode, which tells the service manager
            self.started(service, False)
            messages = []
            while not messages or messages[-1] != b"READY=1":
                messages.append(manager.recv(4096))
            self.assertEqual(messages[-2:], [b"STATUS=Loaded 4 of 5 stored connections; 1 not loaded (reasons in the journal)",
                                             b"READY=1"])
            self.assertEqual(sorted(service.listed()), ["c0", "c1", "c2", "c4"])
            self.assertTrue(any("Connection c3 is stored but was not loaded" in line for line in service.log_lines()))
            service.proc.send_signal(signal.SIGTERM)
            service.proc.communicate(timeout=WAIT)
            self.assertEqual(service.proc.returncode, 0)

    def test_stop_during_a_long_start_ends_the_loading(self):
        with tempfile.TemporaryDirectory() as root:
            self.store_servers(root, 2, first_com=95)

            path, manager = self.notify_socket(root)
            # A pause far longer than the test waits: only a stop that cuts it short ends the start.
            service = Service(root, args=(), extra={"NOTIFY_SOCKET": path, "PVX_LOAD_PAUSE_MS": "60000"})
            self.started(service, False)
            self.assertEqual(manager.recv(4096), b"EXTEND_TIMEOUT_USEC=120000000\nSTATUS=Loading connection 1 of 2")
            service.proc.send_signal(signal.SIGTERM)
            self.assertEqual(manager.recv(4096), b"STOPPING=1")
            self.assertEqual(manager.recv(4096), b"EXTEND_TIMEOUT_USEC=300000000")
            service.proc.communicate(timeout=WAIT)
            self.assertEqual(service.proc.returncode, 0)
            # Both keys are still stored and load at the next start.
            service = self.started(Service(root, extra=NO_PAUSE))
            try:
                self.assertEqual(sorted(service.listed()), ["c0", "c1"])
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
