"""A store written by an earlier release (data/old_store, made by data/make_old_store.py with that
release's build) loads whole into today's service: every connection is listed and runs, virtual
ports are made, and a value no port or peer can take is replaced or kept and named on standard
error, with no log file set. The same holds for stored settings texts each piece of which is out
of range. UPDATE then mends a connection."""
import os
import shutil
import socket
import sys
import tempfile
import termios
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, Service, op, pty_port, reply_type, wait_until  # noqa: E402

OLD_STORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "old_store")
NO_PAUSE = {"PVX_LOAD_PAUSE_MS": "0"}
REAL_PORTS = ["ttyS%d" % n for n in range(50, 62)]


def stored_connections(registry):
    """Each stored connection element, by its name."""
    found = {}
    config = os.path.join(registry, "Config")
    for key in os.listdir(config):
        with open(os.path.join(config, key, "settings.val"), encoding="utf-8") as f:
            text = f.read().split("\n", 1)[1]
        connection = ET.fromstring(text.replace("\0", "")).find("operation/connection")
        name = connection.findtext("name")
        if os.path.exists(os.path.join(config, key, "name.val")):
            with open(os.path.join(config, key, "name.val"), encoding="utf-8") as f:
                name = f.read().split("\n", 1)[1]
        found[name] = connection
    return found


def valid_port_name(name):
    return 0 < len(name) <= 100 and all(c.isascii() and (c.isalnum() or c == "_") for c in name)


def pty_termios(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


class OldStore(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.registry = os.path.join(self.root, "state", "registry")
        shutil.copytree(OLD_STORE, self.registry)
        self.slaves = {}
        for name in REAL_PORTS:
            master, slave = pty_port(os.path.join(self.root, "dev"), name)
            self.addCleanup(os.close, master)
            self.slaves[name] = slave
        self.stored = stored_connections(self.registry)
        self.assertEqual(len(self.stored), 33)
        self.service = None

    def tearDown(self):
        if self.service is not None:
            code, err = self.service.stop()
            self.assertEqual(code, 0, err)

    def start(self):
        self.service = Service(self.root, extra=NO_PAUSE).start()
        return self.service

    def settings_in_force(self, name):
        status = self.service.status(name)
        return None if status is None else status.find("port").get("settings")

    def test_every_stored_connection_is_listed_and_runs(self):
        # Clients' first hosts listen before the start: their connects show the clients run.
        listeners = {}
        for name, connection in self.stored.items():
            host = connection.find("network/host")
            if connection.findtext("type") == "CLIENT" and connection.find("proxy") is None and host is not None \
                    and host.get("name") == "127.0.0.1" and int(host.get("port")) != 0:
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", int(host.get("port"))))
                s.listen(4)
                s.settimeout(WAIT)
                self.addCleanup(s.close)
                listeners[name] = s
        self.assertGreaterEqual(len(listeners), 6)
        service = self.start()
        self.assertEqual(sorted(service.listed()), sorted(self.stored))
        err = "".join(service.start_lines)
        self.assertNotIn("was not loaded", err)
        self.assertNotIn("omitted", err)
        # What was replaced is said on standard error, with no log file set.
        for line in ("Connection srv abc: the baud rate 0 is below 1: 9600 is used",
                     "Connection srv 9 bits: the data bits 9 are none of 5, 6, 7, 8: 8 is used",
                     "Connection cli virtual no data bits: the data bits 0 are none of 5, 6, 7, 8: 8 is used",
                     "Connection cli reconnect 0: the reconnect timeout 0 ms is below 10 ms: 5000 ms is used",
                     "Connection delimiter 300: the send mode 4 (delimiter) param 300 is no byte code (0..255): "
                     "44, the byte it split at is used",
                     "Connection cli access 9 -1: the read access mode -1 is none of",
                     "Connection cli host port 0: the remote host port 0 for host \"127.0.0.1\" is no port to "
                     "send to: kept, it cannot run until changed",
                     "Connection srv empty port name: the COM port name is empty: kept"):
            self.assertIn("pvx_serv: " + line, err)
        # Virtual ports are made; servers listen; clients connect.
        for name, connection in self.stored.items():
            com = connection.findtext("port/name")
            if connection.findtext("port/type") == "Virtual" and valid_port_name(com):
                self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.root, "vport", com))),
                                "%s: no virtual port %s" % (name, com))
            if connection.findtext("type") == "SERVER":
                port = int(connection.find("network/incomeport").get("port"))
                with socket.create_connection(("127.0.0.1", port), timeout=WAIT):
                    pass
        for name, listener in listeners.items():
            with self.subTest(client=name):
                accepted, _ = listener.accept()
                accepted.close()
        # A stored reconnect wait of 0 runs as 5000 ms: a second connect within a second would be
        # a storm (each close makes the client connect again after its wait).
        listeners["cli reconnect 0"].settimeout(1.0)
        with self.assertRaises(socket.timeout):
            listeners["cli reconnect 0"].accept()[0].close()
        # The real ports run at the settings the stored texts mean.
        for name, port, speed in (("srv abc", "ttyS51", termios.B9600), ("srv 9 bits", "ttyS52", termios.B9600),
                                  ("srv extra piece", "ttyS60", termios.B115200)):
            self.assertTrue(wait_until(lambda: self.settings_in_force(name) is not None
                                       and pty_termios(self.slaves[port])[5] == speed), name)
        self.assertEqual(self.settings_in_force("srv abc"), "9600,N,8,1")
        # UPDATE mends a connection, under its stored name.
        update = op("UPDATE", ' applyto="srv abc"', ET.tostring(self.stored["srv abc"], encoding="unicode")
                    .replace("<settings>0,N,8,1</settings>", "<settings>4800,N,8,2</settings>"))
        self.assertEqual(reply_type(service.request(update))[:2], ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.settings_in_force("srv abc") == "4800,N,8,2"))

    def test_stored_texts_each_piece_out_of_range_load_at_their_defaults(self):
        texts = {"srv plain": "0,Q,4,3,Z", "srv blanks": "abc,,99,7,Z,y", "srv virtual 9 bits": "-5,n,0,0,,,"}
        for name, text in texts.items():
            connection = self.stored[name]
            connection.find("port/settings").text = text
            key = os.path.join(self.registry, "Config", name, "settings.val")
            message = '<proto version="6.0"><operation type="ADD">%s</operation></proto>' % ET.tostring(
                connection, encoding="unicode")
            with open(key, "w", encoding="utf-8") as f:
                f.write("multi_sz\n" + message + "\0")
        # A second key for the port of "srv plain": it cannot load, and says so on standard error.
        shutil.copytree(os.path.join(self.registry, "Config", "srv plain"),
                        os.path.join(self.registry, "Config", "srv plain copy"))
        service = self.start()
        self.assertEqual(sorted(service.listed()), sorted(self.stored))
        err = "".join(service.start_lines)
        self.assertIn("pvx_serv: Connection srv plain copy is stored but was not loaded: Port ttyS50 [Real] is "
                      "already in use. Connection was not created.\n", err)
        for name in texts:
            self.assertIn("pvx_serv: Connection %s: the baud rate" % name, err)
        for name, port in (("srv plain", "ttyS50"), ("srv blanks", "ttyS61")):
            self.assertTrue(wait_until(lambda: self.settings_in_force(name) == "9600,N,8,1"), name)
            attrs = pty_termios(self.slaves[port])
            self.assertEqual(attrs[5], termios.B9600, name)
            self.assertFalse(attrs[2] & termios.CSTOPB, name)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.root, "vport", "vS2"))))


if __name__ == "__main__":
    unittest.main()
