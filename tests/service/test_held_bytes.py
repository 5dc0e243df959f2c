"""Connections of the real pvx_serv with the port buffer on: the bytes held for a peer arrive, whole
and once, ahead of everything newer. A raw client connection on a virtual port delivers what the
application wrote while the host was away, with and without the cipher plug-in; and with a device
that never stops writing numbered records, a client joining a raw or Telnet server gets the buffer
and then the rest, and a raw or Telnet client connection whose server comes and goes delivers the
held records before newer ones every time."""
import os
import select
import socket
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, listening, pty_port, recv_exactly, wait_until  # noqa: E402
from telnet_peer import PeerConnection  # noqa: E402
from test_mirror import LoggedService  # noqa: E402
from test_security import Peer, install_plugins  # noqa: E402
from test_stalled_client import pattern  # noqa: E402

HELD = 100 * 1024
AFTER = b"written after the host came back"

CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
          '</network><port><type>Virtual</type><name>%s</name><buffer enable="1" max="1048576"/>'
          '</port><protocol><type>RAW</type><reconnect enable="1" timeout="100"/></protocol>%s'
          '</connection>')
CIPHER = '<security><crypt enable="1"/></security>'


class ServiceCase(unittest.TestCase):
    """The service in a temporary folder, stopped cleanly after the test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.before_start()
        self.service = LoggedService(self.root).start()
        self.addCleanup(self.stop_service)

    def before_start(self):
        pass

    def stop_service(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def from_port(self, name):
        """The bytes the connection's port has read."""
        return int(self.service.status(name).find("stat").get("sent"))


class HeldBytes(ServiceCase):
    def before_start(self):
        self.peer = Peer(install_plugins(self.root))

    def test_bytes_written_while_the_host_is_away_arrive_when_it_is_back(self):
        for name, security in (("plain", ""), ("cipher", CIPHER)):
            with self.subTest(name):
                # The host's port is bound but not listening: every connect is refused.
                host = socket.socket()
                self.addCleanup(host.close)
                host.bind(("127.0.0.1", 0))
                vport = "v" + name
                self.assertEqual(self.service.add(CLIENT % (name, host.getsockname()[1], vport, security)),
                                 ("SUCCESS", None))
                path = os.path.join(self.root, "vport", vport)
                self.assertTrue(wait_until(lambda: os.path.exists(path)))
                app = os.open(path, os.O_RDWR | os.O_NOCTTY)
                self.addCleanup(os.close, app)
                tty.setraw(app, termios.TCSANOW)
                os.write(app, pattern(0, HELD))
                self.assertTrue(wait_until(lambda: self.from_port(name) == HELD))

                host.listen(1)
                host.settimeout(WAIT)
                peer, _ = host.accept()
                self.addCleanup(peer.close)
                peer.settimeout(WAIT)
                self.service.wait_log("%s: Established connection with 127.0.0.1" % name)
                os.write(app, AFTER)
                wire = recv_exactly(peer, HELD + len(AFTER))
                if security:
                    context = self.peer.begin(peer)
                    received = self.peer.code(context, wire, False)
                    self.peer.cipher.CloseConnection(peer.fileno(), context)
                else:
                    received = wire
                self.assertEqual(len(received), HELD + len(AFTER))
                self.assertTrue(received == pattern(0, HELD) + AFTER)


RECORD = 16  # bytes: fifteen digits and a line feed
BUFFER = 16 * 1024  # the port buffer of the streaming cases, whole records
JOINS = 20
CUTS = 20

STREAM_SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>%s</type></protocol><port><name>%s</name>'
                 '<buffer enable="1" max="%d"/></port></connection>')
STREAM_CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" '
                 'port="%d"/></network><protocol><type>%s</type><reconnect enable="1" timeout="20"/>'
                 '</protocol><port><name>%s</name><buffer enable="1" max="%d"/></port></connection>')


def records(data):
    """The numbers of the records in data, from its first whole one (a buffer keeps its newest bytes,
    so it may begin inside a record); stops at a record that is not one."""
    start = data.find(b"\n") + 1
    numbers = []
    for at in range(start, len(data) - RECORD + 1, RECORD):
        text = bytes(data[at:at + RECORD])
        if not (text[:-1].isdigit() and text.endswith(b"\n")):
            numbers.append(None)
            break
        numbers.append(int(text))
    return numbers


class RecordDevice(threading.Thread):
    """Writes numbered records into a pty master, a few at a time, until stopped; never blocks
    longer than a short poll, so that it ends within the bound."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.stop = threading.Event()
        os.set_blocking(master, False)

    def run(self):
        number, pending = 0, b""
        deadline = time.monotonic() + 3 * WAIT
        while not self.stop.is_set() and time.monotonic() < deadline:
            if not pending:
                pending = b"".join(b"%015d\n" % n for n in range(number, number + 16))
                number += 16
            _, ready, _ = select.select([], [self.master], [], 0.05)
            if not ready:
                continue
            try:
                pending = pending[os.write(self.master, pending):]
            except BlockingIOError:
                continue
            if not pending:
                self.stop.wait(0.0002)


class Streaming(ServiceCase):
    """A device that never stops writing numbered records, a connection with the port buffer on,
    and peers that come and go: every peer gets the records strictly in order, the buffered ones
    first."""

    def stream(self, device):
        master, _ = pty_port(os.path.join(self.root, "dev"), device)
        self.addCleanup(os.close, master)
        writer = RecordDevice(master)
        writer.start()
        self.addCleanup(writer.join, WAIT)
        self.addCleanup(writer.stop.set)

    def wait_from_port(self, name, more):
        """Waits until the port has read `more` bytes beyond what it had read now."""
        start = self.from_port(name)
        self.assertTrue(wait_until(lambda: self.from_port(name) >= start + more),
                        "the device's records do not reach the port")

    def receive(self, sock, count, what):
        """The data a peer on sock has received once it holds count bytes (the Telnet commands
        taken out; the records have no byte 255, so raw data passes as it came); it then leaves."""
        peer = PeerConnection(sock)
        got = peer.wait(lambda c: len(c.data) >= count)
        peer.close()
        self.assertTrue(got, "%s: %d bytes came" % (what, len(peer.data)))
        return peer.data

    def assertRising(self, data, after=-1, what=""):
        """The records of data follow each other from the first whole one, beyond `after`; the
        last number."""
        numbers = records(data)
        self.assertGreater(len(numbers), 1, what)
        self.assertGreater(numbers[0], after, "%s: an older record came again" % what)
        for i in range(1, len(numbers)):
            if numbers[i] != numbers[i - 1] + 1:
                self.fail("%s: record %s came after %s (record %d of %d)"
                          % (what, numbers[i], numbers[i - 1], i, len(numbers)))
        return numbers[-1]

    def test_a_client_joining_a_streaming_server_gets_the_buffer_then_the_rest(self):
        for kind, device in (("RAW", "ttyS60"), ("TELNET", "ttyS61")):
            with self.subTest(kind):
                name, port = kind.lower() + "-server", free_port()
                self.assertEqual(self.service.add(STREAM_SERVER % (name, port, kind, device, BUFFER)),
                                 ("SUCCESS", None))
                self.assertTrue(wait_until(lambda: listening(port)))
                self.stream(device)
                for join in range(JOINS):
                    self.wait_from_port(name, BUFFER)  # the buffer is full
                    what = "join %d" % join
                    client = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                    self.assertRising(self.receive(client, 3 * BUFFER, what), what=what)
                    # Gone from the server's list: the next one joins an empty server.
                    self.service.wait_log("%s: Connection with 127.0.0.1" % name, join + 1)

    def test_a_client_connection_delivers_the_held_records_before_newer_ones(self):
        for kind, device in (("RAW", "ttyS62"), ("TELNET", "ttyS63")):
            with self.subTest(kind):
                name, port = kind.lower() + "-client", free_port()
                self.assertEqual(self.service.add(STREAM_CLIENT % (name, port, kind, device, BUFFER)),
                                 ("SUCCESS", None))
                self.stream(device)
                last = -1
                for cut in range(CUTS):
                    self.wait_from_port(name, BUFFER // 2)  # the host is away: records are held
                    with socket.socket() as listener:
                        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                        listener.bind(("127.0.0.1", port))
                        listener.listen(1)
                        listener.settimeout(WAIT)
                        host = listener.accept()[0]
                    # The held block, then newer records; then the host goes away again.
                    what = "connection %d" % cut
                    last = self.assertRising(self.receive(host, 2 * BUFFER, what), last, what)


if __name__ == "__main__":
    unittest.main()
