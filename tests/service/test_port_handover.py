"""Servers that open their real port only while they have clients, on the real pvx_serv, with clients
that follow each other at once: a client that comes as the last one leaves is served both ways
(its lines reach the device and the device's answers reach it, for as long as it stays), raw and
Telnet alike; and with the port buffer on, clients that connect, send, shut their side and read
to the end in turn receive between them every byte the device wrote, without a hole."""
import errno
import os
import select
import socket
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, listening, pty_port, wait_until  # noqa: E402
from telnet_peer import PeerConnection  # noqa: E402
from test_held_bytes import RecordDevice, records  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type><portopencondition enable="1"/></protocol>'
          '<port><name>%s</name>%s</port></connection>')
BUFFERED = '<buffer enable="1" max="4194304"/>'

HANDOVERS = 60
STAY = 0.3       # seconds a client that came at once goes on exchanging lines with the device
ANSWER_WAIT = 10  # seconds: the bound on one exchange of a served client
TURNS = 200


class EchoDevice(threading.Thread):
    """A device on a pty master that answers every line it reads with "D" and the line, and keeps
    the lines it read. The service closes and opens the slave as clients come and go: a read
    meanwhile fails with EIO, and the device waits for the next open."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.stop = threading.Event()
        self.cond = threading.Condition()
        self.lines = []
        os.set_blocking(master, False)

    def run(self):
        pending = b""
        deadline = time.monotonic() + 10 * WAIT
        while not self.stop.is_set() and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                continue
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                self.stop.wait(0.005)  # the slave is closed: the master stays readable meanwhile
                continue
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                with self.cond:
                    self.lines.append(line)
                    self.cond.notify_all()
                self.write(b"D" + line + b"\n")

    def write(self, data):
        while data and not self.stop.is_set():
            _, ready, _ = select.select([], [self.master], [], 0.05)
            if ready:
                try:
                    data = data[os.write(self.master, data):]
                except BlockingIOError:
                    pass

    def wait_lines(self, wanted):
        """True once every line of `wanted` was read; False after WAIT seconds."""
        with self.cond:
            return self.cond.wait_for(lambda: wanted <= set(self.lines), timeout=WAIT)


class ServiceCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.service = LoggedService(self.tmp.name).start()
        self.addCleanup(self.stop_service)

    def stop_service(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def server(self, kind, device, extra=""):
        """Adds a server on a new pty; its port and the pty master."""
        master, _ = pty_port(os.path.join(self.tmp.name, "dev"), device)
        self.addCleanup(os.close, master)
        name, port = kind.lower(), free_port()
        self.assertEqual(self.service.add(SERVER % (name, port, kind, device, extra)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: listening(port)), "the server does not listen")
        return port, master


class HandOver(ServiceCase):
    def state(self, name):
        status = self.service.status(name)
        return None if status is None else ET.tostring(status, encoding="unicode")

    def test_a_client_that_comes_as_the_last_one_leaves_is_served_both_ways(self):
        for kind, device in (("RAW", "ttyS70"), ("TELNET", "ttyS71")):
            with self.subTest(kind):
                port, master = self.server(kind, device)
                echo = EchoDevice(master)
                echo.start()
                self.addCleanup(echo.join, WAIT)
                self.addCleanup(echo.stop.set)
                for round_ in range(HANDOVERS):
                    first = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                    line = b"A%d" % round_
                    first.sendall(line + b"\n")
                    # Its port is open: its leaving closes it.
                    self.assertTrue(echo.wait_lines({line}), "round %d: the first client's line" % round_)
                    # The next one comes at once, as the first one goes (a raw server's also just
                    # before: the service sees them both at the same time; a Telnet server is
                    # full until the first one has gone).
                    if kind == "TELNET" or round_ % 2:
                        first.close()
                    second = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                    first.close()
                    peer = PeerConnection(second)
                    try:
                        came, turn = time.monotonic(), 0
                        while turn < 2 or time.monotonic() - came < STAY:
                            line = b"B%d-%d" % (round_, turn)
                            peer.send(line + b"\n")
                            answer = b"D" + line + b"\n"
                            with peer.cond:
                                served = peer.cond.wait_for(lambda: answer in peer.data, ANSWER_WAIT)
                            if not served:
                                self.fail("round %d, line %d: %s; status %s; log:\n%s" % (
                                    round_, turn, "the device read it, no answer came"
                                    if line in echo.lines else "it never reached the device",
                                    self.state(kind.lower()),
                                    "\n".join(self.service.log_lines()[-12:])))
                            turn += 1
                    finally:
                        peer.close()


class BufferBetweenClients(ServiceCase):
    def test_clients_in_turn_receive_the_device_stream_without_a_hole(self):
        port, master = self.server("RAW", "ttyS72", BUFFERED)
        writer = RecordDevice(master)
        writer.start()
        self.addCleanup(writer.join, WAIT)
        self.addCleanup(writer.stop.set)
        receipts = []
        for turn in range(TURNS):
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
                client.sendall(b"client %d\n" % turn)
                client.shutdown(socket.SHUT_WR)
                got = []
                while chunk := client.recv(65536):
                    got.append(chunk)
                receipts.append(b"".join(got))
        numbers = records(b"".join(receipts))
        self.assertGreater(len(numbers), TURNS, "the device's records did not come")
        self.assertNotIn(None, numbers, "a record came broken")
        holes = [(numbers[i - 1], numbers[i]) for i in range(1, len(numbers))
                 if numbers[i] != numbers[i - 1] + 1]
        self.assertEqual(holes, [], "%d holes (after, next) in %d records" % (len(holes), len(numbers)))


if __name__ == "__main__":
    unittest.main()
