"""Readers slower than the port, through the real pvx_serv: a TCP client reading at 200 KiB/s gets a
7 MiB burst from the device whole, and a host reading at 200 KiB/s gets 7 MiB that an application
wrote into a virtual port whole, each with the status counting what the peer took; beside a fast
client, a slow one gets every byte, or, once it is more than the bound behind, a close after a whole
prefix and one log line, never a stream with a hole."""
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
from service_process import WAIT, free_port, pty_port, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402
from test_stalled_client import pattern  # noqa: E402

MIB = 1 << 20
KIB = 1 << 10
BURST = 7 * MIB
SLOW = 200 * KIB  # bytes a second
# The bound on a run that moves BURST at SLOW: 36 s, and a margin for a busy machine.
LONG_WAIT = 120
BOUND = 4 * MIB  # how far a client may fall behind the others

SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<port><name>%s</name></port><protocol><type>RAW</type><maxconnections value="3"/>'
          '</protocol></connection>')
CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
          '</network><port><type>Virtual</type><name>%s</name></port><protocol><type>RAW</type>'
          '</protocol></connection>')


class Writer(threading.Thread):
    """Writes `total` bytes of the pattern into a descriptor as fast as it takes them."""

    def __init__(self, fd, total):
        super().__init__(daemon=True)
        self.fd, self.total, self.written = fd, total, 0
        os.set_blocking(fd, False)

    def run(self):
        deadline = time.monotonic() + LONG_WAIT
        while self.written < self.total and time.monotonic() < deadline:
            _, ready, _ = select.select([], [self.fd], [], 0.1)
            if ready:
                try:
                    self.written += os.write(self.fd, pattern(self.written, min(64 * KIB, self.total - self.written)))
                except BlockingIOError:
                    pass


class Reader(threading.Thread):
    """Reads a socket at most `rate` bytes a second (None: as fast as it can) until `total` bytes,
    the end of the stream or the bound; notes whether every byte continued the pattern."""

    def __init__(self, sock, total, rate=None):
        super().__init__(daemon=True)
        self.sock, self.total, self.rate = sock, total, rate
        self.got, self.in_order, self.ended = 0, True, False
        sock.setblocking(False)

    def run(self):
        start = time.monotonic()
        deadline = start + LONG_WAIT
        while self.got < self.total and time.monotonic() < deadline:
            if self.rate:
                # The slow reader's pace: the next byte is due once the ones before it were.
                due = start + self.got / self.rate
                select.select([], [], [], max(0.0, due - time.monotonic()))
            ready, _, _ = select.select([self.sock], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(16 * KIB if self.rate else MIB)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.ended = True
                return
            if chunk != pattern(self.got, len(chunk)):
                self.in_order = False
            self.got += len(chunk)


def slow_socket(sock):
    """A small receive buffer, so the reader's pace, not its kernel's buffers, holds the bytes up."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * KIB)
    return sock


class SlowReaders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()
        self.addCleanup(self.stop_service)

    def stop_service(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def server_on_pty(self, name, device):
        master, _ = pty_port(os.path.join(self.root, "dev"), device)
        self.addCleanup(os.close, master)
        port = free_port()
        self.assertEqual(self.service.add(SERVER % (name, port, device)), ("SUCCESS", None))
        return master, port

    def connect(self, port, name, clients, slow=False):
        sock = socket.socket()
        self.addCleanup(sock.close)
        if slow:
            slow_socket(sock)
        sock.settimeout(WAIT)
        sock.connect(("127.0.0.1", port))
        self.assertTrue(wait_until(lambda: self.active(name) == str(clients)))
        return sock

    def active(self, name):
        status = self.service.status(name)
        return None if status is None else status.find("serverstate").get("activeconns")

    def sent_to_hosts(self, name):
        return [int(h.get("sent")) for h in self.service.status(name).findall("remotehost")]

    def test_a_reader_at_200_kib_s_gets_a_7_mib_burst_whole_in_both_directions(self):
        # Device -> server connection -> a slow TCP client.
        master, port = self.server_on_pty("dev2net", "ttyS81")
        client = self.connect(port, "dev2net", 1, slow=True)
        # Application -> virtual port -> client connection -> a slow host.
        listener = socket.socket()
        self.addCleanup(listener.close)
        slow_socket(listener)  # the accepted socket inherits it
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(WAIT)
        self.assertEqual(self.service.add(CLIENT % ("app2net", listener.getsockname()[1], "vslow")),
                         ("SUCCESS", None))
        host, _ = listener.accept()
        self.addCleanup(host.close)
        vport = os.path.join(self.root, "vport", "vslow")
        self.assertTrue(wait_until(lambda: os.path.exists(vport)))
        app = os.open(vport, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, app)
        tty.setraw(app, termios.TCSANOW)

        readers = [Reader(client, BURST, SLOW), Reader(host, BURST, SLOW)]
        writers = [Writer(master, BURST), Writer(app, BURST)]
        for t in readers + writers:
            t.start()
        for t in readers + writers:
            t.join(LONG_WAIT)
        for what, reader, writer in zip(("device to client", "application to host"), readers, writers):
            with self.subTest(what):
                self.assertEqual((writer.written, reader.got), (BURST, BURST))
                self.assertTrue(reader.in_order)
        # Counted as sent is what each peer took.
        self.assertEqual(self.sent_to_hosts("dev2net"), [BURST])
        self.assertEqual(self.sent_to_hosts("app2net"), [BURST])
        self.assertFalse([line for line in self.service.log_lines() if "dropped" in line])

    def test_beside_a_fast_client_a_slow_one_gets_every_byte_or_a_close_after_a_whole_prefix(self):
        cases = [
            # what, bytes from the device, the slow client's pace, whether it falls past the bound
            ("within the bound", 3 * MIB, MIB, False),
            ("far behind", 12 * MIB, SLOW, True),
        ]
        for index, (what, total, rate, ended) in enumerate(cases):
            with self.subTest(what):
                name = "pair%d" % index
                master, port = self.server_on_pty(name, "ttyS8%d" % (index + 2))
                fast = Reader(self.connect(port, name, 1), total)
                slow = Reader(self.connect(port, name, 2, slow=True), total, rate)
                slow_port = slow.sock.getsockname()[1]  # its lines name it by its port
                fast.start()
                slow.start()
                writer = Writer(master, total)
                writer.start()
                writer.join(LONG_WAIT)
                fast.join(LONG_WAIT)
                self.assertEqual((writer.written, fast.got), (total, total))
                self.assertTrue(fast.in_order)
                slow.join(LONG_WAIT)
                self.assertTrue(slow.in_order, "the slow client's stream has a hole")
                dropped = [line for line in self.service.log_lines()
                           if name + ": Connection with 127.0.0.1:%d dropped" % slow_port in line]
                if ended:
                    self.assertTrue(slow.ended)
                    self.assertLess(slow.got, total)
                    self.assertEqual(len(dropped), 1, dropped)
                    self.assertTrue(dropped[0].endswith("dropped: it fell more than %d bytes behind"
                                                        % BOUND), dropped[0])
                    self.assertTrue(wait_until(lambda: self.active(name) == "1"))
                else:
                    self.assertEqual(slow.got, total)
                    self.assertEqual(dropped, [])


if __name__ == "__main__":
    unittest.main()
