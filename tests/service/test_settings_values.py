"""What ADD takes is read by its plain meaning and run as it is listed: port settings texts in
either case, with blanks and empty pieces, reach the tty as meant; values that would run as
something else or never run (access modes, a reconnect wait that storms the host, a delimiter that
is no byte, port names no port has, port 0 of a host, peer or proxy, an overlong virtual port name)
are refused naming the field; mirror requests are checked as ADD checks them, and a refused ACCEPT
says why and keeps its request."""
import os
import sys
import tempfile
import termios
import unittest
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import Service, free_port, op, pty_port, reply_type, wait_until  # noqa: E402
from test_mirror import LoggedService, mirror  # noqa: E402
from test_refusals import store_files  # noqa: E402


def server(name, port, settings="9600,N,8,1", com="ttyS41", more="", protocol="", virtual=False):
    kind = "<type>Virtual</type>" if virtual else ""
    return ('<connection><type>SERVER</type><name>%s</name><port><name>%s</name>%s%s<settings>%s</settings>'
            '</port>%s<network><incomeport port="%s"/></network></connection>'
            % (name, escape(com), kind, more, escape(settings), protocol, port))


def client(name, host_port, protocol="", proxy="", com="vC1"):
    return ('<connection><type>CLIENT</type><name>%s</name><port><name>%s</name><type>Virtual</type></port>'
            '%s<network><host name="127.0.0.1" port="%d"/></network>%s</connection>'
            % (name, com, protocol, host_port, proxy))


def access(read, write):
    return '<protocol><type>RAW</type><access write="%d" read="%d"/></protocol>' % (write, read)


def reconnect(wait):
    return '<protocol><type>RAW</type><reconnect enable="1" timeout="%d"/></protocol>' % wait


class Values(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        master, self.slave = pty_port(os.path.join(self.root, "dev"), "ttyS41")
        self.addCleanup(os.close, master)
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def tty(self):
        fd = os.open(self.slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def in_force(self, name):
        status = self.service.status(name)
        return None if status is None else status.find("port").get("settings")

    def test_texts_with_a_plain_meaning_are_applied_as_meant(self):
        # text, as listed, the tty's speed, two stop bits, XON/XOFF (a pty keeps 8 data bits and no
        # parity whatever it is told: those show in the settings the port was given)
        cases = (
            ("9600,n,8,1", "9600,N,8,1", termios.B9600, False, False),
            ("19200,o,7,2", "19200,O,7,2", termios.B19200, True, False),
            ("9600, E, 7, 1", "9600,E,7,1", termios.B9600, False, False),
            ("115200,N,8,1,x", "115200,N,8,1,X", termios.B115200, False, True),
            ("57600,,8,2", "57600,N,8,2", termios.B57600, True, False),
            ("4800,E,7,", "4800,E,7,1", termios.B4800, False, False),
            ("38400,N,8,1,,", "38400,N,8,1", termios.B38400, False, False),
        )
        for text, listed, speed, two_stop, xon in cases:
            with self.subTest(text=text):
                self.assertEqual(self.service.add(server("plain", free_port(), text)), ("SUCCESS", None))
                _, _, listing = reply_type(self.service.request(op("GETLIST")))
                self.assertEqual(listing.find("connection/port/settings").text, listed)
                self.assertTrue(wait_until(lambda: self.in_force("plain") is not None
                                           and self.tty()[5] == speed), (self.in_force("plain"), self.tty()[5]))
                attrs = self.tty()
                self.assertEqual(bool(attrs[2] & termios.CSTOPB), two_stop)
                self.assertEqual(bool(attrs[0] & termios.IXON), xon)
                reply = self.service.request(op("DELETE", body="<connection><name>plain</name></connection>"))
                self.assertEqual(reply_type(reply)[0], "SUCCESS")

    def test_values_that_would_run_as_something_else_are_refused_naming_the_field(self):
        peer = free_port()
        cases = (
            (server("a", free_port(), protocol=access(9, -1)), "The read access mode 9 is none of 0 (none), "
             "1 (first), 2 (last), 3 (last active), 4 (all)"),
            (server("a", free_port(), protocol=access(4, 5)), "The write access mode 5 is none of"),
            (client("a", peer, reconnect(0)), "The reconnect timeout 0 ms is below 10 ms"),
            (client("a", peer, reconnect(-5)), "The reconnect timeout -5 ms is below 10 ms"),
            (server("a", free_port(), more='<sendmode mode="4" param="300"/>'),
             "The send mode 4 (delimiter) param 300 is no byte code (0..255)"),
            (server("a", free_port(), more='<sendmode mode="4" param="-212"/>'),
             "The send mode 4 (delimiter) param -212 is no byte code (0..255)"),
            (server("a", free_port(), com=""), "The COM port name is empty"),
            (server("a", free_port(), com="ttyS41 "), "The COM port name \"ttyS41 \" can never be opened"),
            (server("a", free_port(), com="../ttyOUT"), "The COM port name \"../ttyOUT\" can never be opened"),
            (server("a", free_port(), com="v" * 5000, virtual=True), "The COM port name \"vvvv"),
            (client("a", 0), "The remote host port 0 for host \"127.0.0.1\" is no port to send to"),
            (client("a", peer, proxy='<proxy type="HTTP"><host name="127.0.0.1" port="0"/></proxy>'),
             "The proxy port 0 is no port to connect to"),
            ('<connection><type>UDP</type><name>a</name><port><name>ttyS41</name></port><network>'
             '<host name="127.0.0.1" port="0"/><incomeport port="%d"/></network></connection>' % free_port(),
             "The UDP peer port 0 for host \"127.0.0.1\""),
        )
        for connection, why in cases:
            with self.subTest(why=why):
                stored = store_files(self.root)
                kind, text, _ = reply_type(self.service.request(op("ADD", body=connection)))
                self.assertEqual(kind, "ERROR", text)
                self.assertTrue(text.startswith("Connection a was not added: " + why), text)
                self.assertEqual(self.service.listed(), [])
                self.assertEqual(store_files(self.root), stored)
        # UPDATE refuses the same.
        self.assertEqual(self.service.add(server("b", free_port())), ("SUCCESS", None))
        kind, text, _ = reply_type(self.service.request(
            op("UPDATE", ' applyto="b"', server("b", free_port(), protocol=access(4, 9)))))
        self.assertEqual(kind, "ERROR")
        self.assertIn("The write access mode 9 is none of", text)


class Mirror(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.service = LoggedService(self.tmp.name).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def bad(self):
        return mirror().replace("</connection>", '<protocol><type>RAW</type><access write="9" read="4"/>'
                                                 "</protocol></connection>")

    def test_create_at_once_refuses_what_add_refuses_naming_the_sender(self):
        self.service.set_option(2)
        self.service.send([self.bad()])
        lines = self.service.wait_log("Mirror connection request from 127.0.0.1 was refused: ")
        self.assertTrue(any("The write access mode 9 is none of" in line for line in lines), lines)
        self.assertFalse(any("was accepted" in line for line in lines), lines)
        self.assertEqual(self.service.listed(), [])

    def test_ask_refuses_on_arrival_and_a_refused_accept_keeps_its_request(self):
        self.service.set_option(1)
        self.service.send([self.bad()])
        self.service.wait_log("Mirror connection request from 127.0.0.1 was refused: ")
        self.assertEqual(self.service.pending(), [])
        # A sound request whose port another connection holds: ACCEPT says why and keeps it.
        self.service.send([mirror(com="vM1")])
        self.service.wait_log("New incoming mirror connection request from 127.0.0.1 ")
        ids = self.service.pending()
        self.assertEqual(len(ids), 1)
        holder = server("holder", free_port(), com="vM1", virtual=False)
        self.assertEqual(self.service.add(holder), ("SUCCESS", None))
        accept = op("ACCEPT", body="<connection><name>%s</name></connection>" % ids[0])
        kind, text, _ = reply_type(self.service.request(accept))
        self.assertEqual((kind, text), ("ERROR", "Port vM1 [Real] is already in use. Connection was not created."))
        self.assertEqual(self.service.pending(), ids)
        reply = self.service.request(op("DELETE", body="<connection><name>holder</name></connection>"))
        self.assertEqual(reply_type(reply)[0], "SUCCESS")
        self.assertEqual(reply_type(self.service.request(accept))[:2], ("SUCCESS", None))
        self.assertEqual(self.service.pending(), [])
        self.assertEqual(self.service.listed(), ["Server vM1 Mirrored"])
        self.assertEqual(reply_type(self.service.request(accept))[:2],
                         ("ERROR", "No mirror connection request is pending under that name"))


if __name__ == "__main__":
    unittest.main()
