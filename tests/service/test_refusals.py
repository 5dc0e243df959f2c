"""Settings the real pvx_serv cannot run with are refused with a reason that names them, by ADD
and by UPDATE, and leave nothing created, changed or stored: a listening port of 0, port settings
texts no serial port takes, a server that may serve no client, a Telnet client with no host; and a
stored connection holding such a text is logged with the reason at the start and kept."""
import os
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import Service, free_port, op, pty_port, reply_type, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

COM_REFUSAL = "Error: incorrect COM port parameters: <settings> "
PORT_0 = "Error: incorrect network settings: <incomeport> port 0: a server listens on a port from 1 to 65535"
UDP_PORT_0 = ("Error: incorrect network settings: local port 0 (<incomeport> port, or without it the "
              "first <host>'s port): a UDP connection binds a port from 1 to 65535")

# Port settings texts and the reason each is refused with (after the text itself).
BAD_SETTINGS = (
    ("9600,N,9,1", 'data bits "9" are none of 5, 6, 7, 8'),
    ("abc", 'baud rate "abc" is not a whole number'),
    ("0,N,8,1", 'baud rate "0" is below 1'),
    ("115200,X,8,1", 'parity "X" is none of N, O, E, M, S'),
    ("9600,N,8,3", 'stop bits "3" are none of 1, 1.5, 2'),
    ("9600,N,8,1,Q", 'flow control "Q" is neither X nor P (left out, it is none)'),
    ("9600,N,8,1,X,1", 'more than five pieces (baud,parity,data,stop,flow): "1" means nothing'),
    ("99999999999,N,8,1", 'baud rate "99999999999" is above 2147483647'),
)


def server(name, port, settings="19200,N,8,1", protocol=""):
    """A server on the real port ttyS41 listening on `port` (an attribute text)."""
    return ('<connection><type>SERVER</type><name>%s</name><port><name>ttyS41</name>'
            '<settings>%s</settings></port><network><incomeport port="%s"/></network>%s</connection>'
            % (name, escape(settings), port, protocol))


def max_connections(value):
    return '<protocol><type>RAW</type><maxconnections value="%s"/></protocol>' % value


def store_files(root):
    """Every file of the store with its bytes."""
    files = {}
    for folder, _, names in os.walk(os.path.join(root, "state", "registry")):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                files[os.path.join(folder, name)] = f.read()
    return files


class Refusals(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        master, _ = pty_port(os.path.join(self.root, "dev"), "ttyS41")
        self.addCleanup(os.close, master)
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def refused(self, message, what):
        """Sends the message; its reply must be ERROR saying `what` (an exact text, or a callable
        that checks the text), and nothing may be listed or stored that was not before."""
        listing = self.service.request(op("GETLIST"))
        stored = store_files(self.root)
        kind, text, _ = reply_type(self.service.request(message))
        self.assertEqual(kind, "ERROR", text)
        if callable(what):
            what(text)
        else:
            self.assertEqual(text, what)
        self.assertEqual(self.service.request(op("GETLIST")), listing)
        self.assertEqual(store_files(self.root), stored)

    def test_a_server_and_a_udp_connection_refuse_port_0(self):
        for port in ("0", "", "0x10"):
            with self.subTest(port=port):
                self.refused(op("ADD", body=server("srv", port)), "Error: 102. " + PORT_0)
        udp = ('<connection><type>UDP</type><name>udp</name><port><name>ttyS41</name></port><network>'
               '<host name="127.0.0.1" port="%d"/>%s</network></connection>')
        self.refused(op("ADD", body=udp % (free_port(), '<incomeport port="0"/>')), "Error: 101. " + UDP_PORT_0)
        self.refused(op("ADD", body=udp % (0, "")), "Error: 101. " + UDP_PORT_0)

    def test_add_refuses_port_settings_no_port_takes(self):
        for text, reason in BAD_SETTINGS:
            with self.subTest(settings=text):
                self.refused(op("ADD", body=server("srv", free_port(), text)),
                             COM_REFUSAL + '"%s": %s' % (text, reason))

    def test_refusals_that_used_to_give_only_a_number(self):
        self.refused(op("ADD", body=server("srv", free_port(), protocol=max_connections(0))),
                     "Error: 102. Error: incorrect protocol settings: <maxconnections> value 0: a server "
                     "serves at least 1 client")
        telnet = ('<connection><type>CLIENT</type><name>tel</name><port><name>ttyS41</name></port>'
                  '<protocol><type>TELNET</type></protocol></connection>')
        self.refused(op("ADD", body=telnet), "Error: 103. Error: incorrect network settings: a Telnet client "
                     "needs a <host> in <network> to connect to")

    def test_update_refuses_and_changes_nothing(self):
        port = free_port()
        self.assertEqual(self.service.add(server("srv", port)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.service.status("srv").find("port").get("settings") == "19200,N,8,1"),
                        "the port did not open at the settings asked for")

        def update(connection):
            return op("UPDATE", ' applyto="srv"', connection)

        for text, reason in BAD_SETTINGS:
            with self.subTest(settings=text):
                self.refused(update(server("srv", port, text)), COM_REFUSAL + '"%s": %s' % (text, reason))
        self.refused(update(server("srv", "0")), "Connection srv could not be updated. " + PORT_0)
        # The maximum is changed on the running connection: its refusal says why as well.
        self.refused(update(server("srv", port, protocol=max_connections(0))),
                     "Settings of srv connection were refused; nothing was changed: Error: incorrect "
                     "protocol settings: <maxconnections> value 0: a server serves at least 1 client")
        self.assertEqual(self.service.status("srv").find("port").get("settings"), "19200,N,8,1")


class StoredRefusal(unittest.TestCase):
    def test_a_stored_connection_with_a_bad_text_is_loaded_at_its_defaults_and_says_so(self):
        with tempfile.TemporaryDirectory() as root:
            master, _ = pty_port(os.path.join(root, "dev"), "ttyS41")
            self.addCleanup(os.close, master)
            service = Service(root, extra={"PVX_LOAD_PAUSE_MS": "0"}).start()
            try:
                self.assertEqual(service.add(server("old", free_port())), ("SUCCESS", None))
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)
            path = os.path.join(root, "state", "registry", "Config", "old", "settings.val")
            with open(path) as f:
                stored = f.read()
            self.assertIn("<settings>19200,N,8,1</settings>", stored)
            # As an earlier release kept it: a text it took without a word.
            with open(path, "w") as f:
                f.write(stored.replace("<settings>19200,N,8,1</settings>", "<settings>abc</settings>"))
            service = LoggedService(root, extra={"PVX_LOAD_PAUSE_MS": "0"}).start()
            try:
                line = "Connection old: the baud rate 0 is below 1: 9600 is used"
                service.wait_log(line)
                self.assertIn("pvx_serv: " + line + "\n", service.start_lines)
                self.assertEqual(service.listed(), ["old"])
                self.assertTrue(wait_until(lambda: service.status("old").find("port").get("settings")
                                           == "9600,N,8,1"))
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
