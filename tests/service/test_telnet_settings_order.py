"""The real pvx_serv carrying out RFC 2217 settings that a peer sends behind its data, on a pty
whose device has stopped (the test does not read it yet): the tty keeps its settings until the
data before them has gone to the device, then takes them, and the peer is answered at once with
the values that will hold. A Telnet server does it for a standard client, a Telnet client for a
server of ours. Answers name what the tty has: a pty keeps 8 data bits and no parity, and a
client told otherwise while the device was stopped hears the values in force once it has taken
the data; pyserial's client goes on working after that."""
import os
import random
import select
import signal
import socket
import struct
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, op, pty_port, reply_type, wait_until  # noqa: E402
from telnet_peer import COM_PORT, PeerConnection, RecordingServer, com_port, open_rfc2217  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
# Codes as a client sends them; a server's are these + 100.
SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE = 1, 2, 3, 4
SERVER = 100
EVEN, NONE = 3, 1
ONE_STOP, TWO_STOP = 1, 2
# What a pty (its line discipline and the kernel's buffers between its two sides) may still hold
# of what the service has written to it, unread by the test.
PTY_HOLDS = 64 * KIB

TELNET_SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>TELNET</type><dynamic enable="1"/></protocol>'
                 '<port><name>%s</name></port></connection>')
TELNET_CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" '
                 'port="%d"/></network><protocol><type>TELNET</type><dynamic enable="1"/>'
                 '<reconnect enable="1" timeout="50"/></protocol><port><name>%s</name></port>'
                 '</connection>')


def baud(value):
    return struct.pack(">I", value)


def framing(master):
    """The slave's speed, word length, parity and two stop bits, read through the master."""
    attrs = termios.tcgetattr(master)
    return {"speed": attrs[5], "bits": attrs[2] & termios.CSIZE, "parity": bool(attrs[2] & termios.PARENB),
            "two stop": bool(attrs[2] & termios.CSTOPB)}


class SettingsBehindData(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()
        self.count = 0

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def port(self):
        """A pty as the real port ttyS7<n>, 9600 baud: its master and the port's name."""
        self.count += 1
        name = "ttyS7%d" % self.count
        master, _ = pty_port(os.path.join(self.root, "dev"), name)
        self.addCleanup(os.close, master)
        return master, name

    def server_peer(self):
        """A Telnet server on a fresh pty and a standard client (the test) with the option on:
        the client, its own codes' offset (0), the answers' offset (100) and the pty's master."""
        master, device = self.port()
        tcp = free_port()
        self.service_port = tcp
        name = "srv%d" % self.count
        self.assertEqual(self.service.add(TELNET_SERVER % (name, tcp, device)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.settings_text(name)), "the port did not open")
        peer = PeerConnection(socket.create_connection(("127.0.0.1", tcp), timeout=WAIT))
        self.addCleanup(peer.close)
        self.assertTrue(peer.wait(lambda c: ("DO", COM_PORT) in c.negotiations()))
        return peer, 0, SERVER, master

    def client_peer(self):
        """A Telnet client on a fresh pty, connected to the test as a server of ours (it carries
        out our requests): the server, its codes' offset (100), the answers' (0) and the master."""
        master, device = self.port()
        server = RecordingServer(signature="Pontivar 6.0 test")
        self.addCleanup(server.close)
        name = "cli%d" % self.count
        self.assertEqual(self.service.add(TELNET_CLIENT % (name, server.port, device)), ("SUCCESS", None))
        peer = server.connection(0)
        self.assertTrue(wait_until(lambda: self.settings_text(name)), "the port did not open")
        self.assertTrue(peer.settle(), "the client did not agree to the option and sign")
        return peer, SERVER, 0, master

    def settings_text(self, name):
        status = self.service.status(name)
        return None if status is None else status.find("port").get("settings")

    def answer(self, peer, code, value, after=0):
        """True once the answer `code` with `value` came after the first `after` messages."""
        return peer.wait(lambda c: (code, value) in c.commands()[after:])

    def test_baud_rate_and_stop_size_wait_for_the_data_before_them(self):
        for make in (self.server_peer, self.client_peer):
            with self.subTest(make.__name__):
                peer, ours, answers, master = make()
                before = framing(master)
                self.assertEqual((before["speed"], before["two stop"]), (termios.B9600, False))
                data = random.Random(7).randbytes(400 * KIB)
                tail = b"<behind the settings>"
                start = len(peer.commands())
                sent = time.monotonic()
                peer.send(data.replace(b"\xff", b"\xff\xff") + com_port(ours + SET_BAUDRATE, baud(115200))
                          + com_port(ours + SET_STOPSIZE, [TWO_STOP]) + tail)
                # Answered at once with the values that will hold for what comes next.
                self.assertTrue(self.answer(peer, answers + SET_BAUDRATE, baud(115200), start))
                self.assertTrue(self.answer(peer, answers + SET_STOPSIZE, bytes([TWO_STOP]), start))
                self.assertLess(time.monotonic() - sent, 3.0)  # pyserial's patience
                self.assertEqual(framing(master), before)

                # The device reads: the settings change only once the data before them has gone.
                got = bytearray()
                changed_at = None
                deadline = time.monotonic() + WAIT
                while len(got) < len(data) + len(tail) and time.monotonic() < deadline:
                    if select.select([master], [], [], 0.5)[0]:
                        got += os.read(master, 16 * KIB)
                    if changed_at is None and framing(master) != before:
                        changed_at = len(got)
                self.assertEqual(bytes(got), data + tail)
                self.assertTrue(wait_until(lambda: framing(master)["speed"] == termios.B115200))
                self.assertTrue(framing(master)["two stop"])
                if changed_at is not None:
                    self.assertGreaterEqual(changed_at, len(data) - PTY_HOLDS,
                                            "the settings overtook the data sent before them")

    def test_answers_name_what_the_tty_has(self):
        peer, _, _, master = self.server_peer()
        before = framing(master)
        # Taken at once: a pty keeps 8 data bits and no parity, and says so.
        peer.send(com_port(SET_DATASIZE, [7]) + com_port(SET_PARITY, [EVEN]))
        self.assertTrue(self.answer(peer, SERVER + SET_DATASIZE, b"\x08"))
        self.assertTrue(self.answer(peer, SERVER + SET_PARITY, bytes([NONE])))
        self.assertEqual(framing(master), before)

        # Behind data the device has not taken: answered as asked, since it may hold then; once
        # the device has taken the data, the client hears what the tty keeps, once.
        data = random.Random(8).randbytes(100 * KIB).replace(b"\xff", b"\x00")
        start = len(peer.commands())
        peer.send(data + com_port(SET_DATASIZE, [7]) + com_port(SET_PARITY, [EVEN]))
        self.assertTrue(self.answer(peer, SERVER + SET_DATASIZE, b"\x07", start))
        self.assertTrue(self.answer(peer, SERVER + SET_PARITY, bytes([EVEN]), start))
        told = len(peer.commands())
        got = bytearray()
        while len(got) < len(data) and select.select([master], [], [], WAIT)[0]:
            got += os.read(master, 64 * KIB)
        self.assertEqual(bytes(got), data)
        self.assertTrue(self.answer(peer, SERVER + SET_DATASIZE, b"\x08", told))
        self.assertTrue(self.answer(peer, SERVER + SET_PARITY, bytes([NONE]), told))
        # Queries say what holds.
        start = len(peer.commands())
        peer.send(com_port(SET_DATASIZE, [0]) + com_port(SET_PARITY, [0]))
        self.assertTrue(self.answer(peer, SERVER + SET_PARITY, bytes([NONE]), start))
        self.assertEqual(peer.commands()[start:], [(SERVER + SET_DATASIZE, b"\x08"),
                                                   (SERVER + SET_PARITY, bytes([NONE]))])
        self.assertEqual(framing(master), before)

    def test_a_port_that_opens_later_tells_what_it_took(self):
        master, device = self.port()
        link = os.path.join(self.root, "dev", device)
        os.rename(link, link + ".away")  # the port cannot open yet: the service keeps trying
        tcp = free_port()
        self.assertEqual(self.service.add(TELNET_SERVER % ("late", tcp, device)), ("SUCCESS", None))
        peer = PeerConnection(socket.create_connection(("127.0.0.1", tcp), timeout=WAIT))
        self.addCleanup(peer.close)
        self.assertTrue(peer.wait(lambda c: ("DO", COM_PORT) in c.negotiations()))
        peer.send(com_port(SET_DATASIZE, [7]) + com_port(SET_STOPSIZE, [TWO_STOP]))
        self.assertTrue(self.answer(peer, SERVER + SET_DATASIZE, b"\x07"))
        self.assertTrue(self.answer(peer, SERVER + SET_STOPSIZE, bytes([TWO_STOP])))
        told = len(peer.commands())
        os.rename(link + ".away", link)
        self.assertTrue(wait_until(lambda: self.settings_text("late") == "9600,N,8,2"),
                        self.settings_text("late"))
        # Once open, the client hears the one value the port did not take; a query behind that
        # shows nothing else came.
        self.assertTrue(self.answer(peer, SERVER + SET_DATASIZE, b"\x08", told))
        peer.send(com_port(SET_STOPSIZE, [0]))
        self.assertTrue(self.answer(peer, SERVER + SET_STOPSIZE, bytes([TWO_STOP]), told))
        self.assertEqual(peer.commands()[told:], [(SERVER + SET_DATASIZE, b"\x08"),
                                                  (SERVER + SET_STOPSIZE, bytes([TWO_STOP]))])
        self.assertEqual(framing(master)["bits"], termios.CS8)

    def test_an_update_tells_the_client_the_values_in_force(self):
        peer, ours, answers, master = self.server_peer()
        tcp = self.service_port
        # Behind data the device has not taken: answered as asked.
        data = random.Random(10).randbytes(400 * KIB)
        start = len(peer.commands())
        peer.send(data.replace(b"\xff", b"\xff\xff") + com_port(SET_BAUDRATE, baud(115200))
                  + com_port(SET_STOPSIZE, [TWO_STOP]))
        self.assertTrue(self.answer(peer, SERVER + SET_BAUDRATE, baud(115200), start))
        self.assertTrue(self.answer(peer, SERVER + SET_STOPSIZE, bytes([TWO_STOP]), start))
        # The connection's own new settings replace them, and the client hears so.
        told = len(peer.commands())
        update = op("UPDATE", ' applyto="srv%d"' % self.count,
                    TELNET_SERVER.replace("</name></port>", "</name><settings>19200,N,8,1</settings></port>")
                    % ("srv%d" % self.count, tcp, "ttyS7%d" % self.count))
        self.assertEqual(reply_type(self.service.request(update))[0], "SUCCESS")
        self.assertTrue(self.answer(peer, SERVER + SET_BAUDRATE, baud(19200), told), peer.commands()[told:])
        self.assertTrue(self.answer(peer, SERVER + SET_STOPSIZE, bytes([ONE_STOP]), told), peer.commands()[told:])
        # Once the device has taken the data, the tty has them, and nothing else was said.
        got = bytearray()
        while len(got) < len(data) and select.select([master], [], [], WAIT)[0]:
            got += os.read(master, 64 * KIB)
        self.assertEqual(bytes(got), data)
        self.assertTrue(wait_until(lambda: self.settings_text("srv%d" % self.count) == "19200,N,8,1"),
                        self.settings_text("srv%d" % self.count))
        self.assertEqual(framing(master)["two stop"], False)
        settings = [c for c in peer.commands()[told:] if SERVER + SET_BAUDRATE <= c[0] <= SERVER + SET_STOPSIZE]
        self.assertEqual(sorted(settings), sorted([(SERVER + SET_BAUDRATE, baud(19200)),
                                                   (SERVER + SET_STOPSIZE, bytes([ONE_STOP]))]))

    def test_pyserial_goes_on_after_hearing_what_holds(self):
        master, device = self.port()
        tcp = free_port()
        self.assertEqual(self.service.add(TELNET_SERVER % ("py", tcp, device)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.settings_text("py")), "the port did not open")
        client = open_rfc2217(tcp, baudrate=9600)
        self.addCleanup(client.close)
        # A pty refuses 7 data bits: pyserial says the server rejected them.
        with self.assertRaises(ValueError):
            client.bytesize = 7
        client.bytesize = 8
        # Behind data the device has not taken, 7 bits are answered as asked; the correction
        # comes once the device has taken the data.
        data = random.Random(9).randbytes(100 * KIB)
        client.write(data)
        client.bytesize = 7
        got = bytearray()
        while len(got) < len(data) and select.select([master], [], [], WAIT)[0]:
            got += os.read(master, 64 * KIB)
        self.assertEqual(bytes(got), data)
        self.assertTrue(wait_until(lambda: self.settings_text("py") == "9600,N,8,1"), self.settings_text("py"))
        # The client still works both ways, and its next change meets the truth again.
        client.write(b"still here")
        self.assertEqual(os.read(master, 100), b"still here")
        os.write(master, b"and back")
        self.assertEqual(client.read(8), b"and back")
        with self.assertRaises(ValueError):
            client.baudrate = 19200


if __name__ == "__main__":
    unittest.main()
