"""A server connection of the real pvx_serv on a pty port with one client that reads and one that
never reads: the reader gets every byte in order, the stalled client is dropped after the send
patience (shortened through PVX_SEND_PATIENCE_MS) with one log line, and DELETE during the stall
returns at once, beside the reader or with the port held up by the stalled client alone."""
import os
import select
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, op, pty_port, reply_type  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

MIB = 1 << 20
QUEUE_LIMIT = 64 << 10  # a client's send queue in the service is full at this (kSendQueueLimit)
# More than a stalled client's kernel buffers, so that bytes wait for it, and less than the 4 MiB
# it may fall behind the reader, so that the patience, not that bound, ends it.
TOTAL = 3 * MIB
SERVER = ('<connection><type>SERVER</type><name>srv</name><network><incomeport port="%d"/></network>'
          '<port><name>ttyS72</name></port><protocol><type>RAW</type><maxconnections value="3"/>'
          '</protocol></connection>')


BLOCK = bytes(i % 251 for i in range(251 * 256))  # whole periods of the pattern


def pattern(offset, count):
    """count bytes of the pattern from offset on."""
    start = offset % 251
    repeat = (start + count) // len(BLOCK) + 1
    return (BLOCK * repeat)[start:start + count]


class Device(threading.Thread):
    """Writes the pattern into the pty master until `total` bytes are written or stop is set; never
    blocks longer than a short poll, so that it ends within the bound."""

    def __init__(self, master, total=None):
        super().__init__(daemon=True)
        self.master, self.total, self.written = master, total, 0
        self.stop = threading.Event()
        os.set_blocking(master, False)

    def run(self):
        deadline = time.monotonic() + WAIT
        while not self.stop.is_set() and time.monotonic() < deadline:
            if self.total is not None and self.written >= self.total:
                return
            start = self.written % len(BLOCK)
            chunk = BLOCK[start:]
            if self.total is not None:
                chunk = chunk[:self.total - self.written]
            _, ready, _ = select.select([], [self.master], [], 0.05)
            if not ready:
                continue
            try:
                self.written += os.write(self.master, chunk)
            except BlockingIOError:
                continue


class Reader(threading.Thread):
    """Client A: reads everything and checks that it continues the pattern."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock, self.received, self.in_order = sock, 0, True
        self.stop = threading.Event()

    def run(self):
        deadline = time.monotonic() + WAIT
        while not self.stop.is_set() and time.monotonic() < deadline:
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if not ready:
                continue
            chunk = self.sock.recv(MIB)
            if not chunk:
                return
            if chunk != pattern(self.received, len(chunk)):
                self.in_order = False
            self.received += len(chunk)


class StalledClient(unittest.TestCase):
    def start_service(self, extra=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        root = self.tmp.name
        self.service = LoggedService(root, extra=extra).start()
        self.addCleanup(self.stop_service)
        self.master, _ = pty_port(os.path.join(root, "dev"), "ttyS72")
        self.addCleanup(os.close, self.master)
        self.port = free_port()
        self.assertEqual(self.service.add(SERVER % self.port), ("SUCCESS", None))

    def stop_service(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def from_port(self):
        """Bytes the connection has read from its port."""
        return int(self.service.status("srv").find("stat").get("sent"))

    def queued_for_b(self):
        """Bytes read from the port that the lone client's connection (its kernel included) has
        not taken: once they are QUEUE_LIMIT, its queue is full and the port waits for it."""
        status = self.service.status("srv")
        return int(status.find("stat").get("sent")) - int(status.find("remotehost").get("sent"))

    def active(self):
        status = self.service.status("srv")
        return None if status is None else status.find("serverstate").get("activeconns")

    def connect_pair(self):
        """Client A, which reads, and client B, with a small receive buffer, which never reads."""
        reader = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        self.addCleanup(reader.close)
        self.assertTrue(self.wait(lambda: self.active() == "1"))
        stalled = socket.socket()
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.settimeout(WAIT)
        stalled.connect(("127.0.0.1", self.port))
        self.assertTrue(self.wait(lambda: self.active() == "2"))
        return reader, stalled

    def wait(self, condition):
        deadline = time.monotonic() + WAIT
        while not condition():
            if time.monotonic() > deadline:
                return False
            select.select([], [], [], 0.02)
        return True

    def test_the_reader_gets_everything_and_the_stalled_client_is_dropped_after_the_patience(self):
        self.start_service({"PVX_SEND_PATIENCE_MS": "2000"})
        reader, stalled = self.connect_pair()
        a = Reader(reader)
        a.start()
        device = Device(self.master, TOTAL)
        device.start()
        device.join(WAIT)
        a_done = self.wait(lambda: a.received >= TOTAL)
        a.stop.set()
        a.join(WAIT)
        self.assertTrue(a_done, "client A got %d of %d bytes" % (a.received, TOTAL))
        self.assertEqual(a.received, TOTAL)
        self.assertTrue(a.in_order)

        # B took nothing; once the patience has passed it is dropped, and only it: its lines name
        # its port, so they tell it from A on the same host.
        b_port = stalled.getsockname()[1]
        self.assertTrue(self.wait(lambda: self.active() == "1"), "the stalled client stayed")
        lines = self.service.wait_log("Connection with 127.0.0.1:%d dropped" % b_port)
        self.assertEqual(sum("dropped" in line for line in lines), 1, "\n".join(lines))
        self.assertEqual(sum(line.endswith("srv: Connection with 127.0.0.1:%d dropped: it took no data "
                                           "for 2000 ms" % b_port) for line in lines), 1, "\n".join(lines))
        self.assertEqual(sum("Connection with 127.0.0.1:%d lost" % b_port in line for line in lines), 1)
        # B's end sees the close after what its buffers held, a part of the whole in order.
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * MIB)
        got = b""
        while True:
            try:
                chunk = stalled.recv(MIB)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
        self.assertLess(len(got), TOTAL)
        self.assertEqual(got, pattern(0, len(got)))
        # A is still served.
        os.write(self.master, b"still here")
        reader.settimeout(WAIT)
        self.assertEqual(reader.recv(64), b"still here")

    def test_a_client_that_comes_while_the_port_waits_for_a_stalled_one_is_served_at_once(self):
        self.start_service()  # the default patience, far longer than the test
        reader, stalled = self.connect_pair()
        reader.close()  # B alone: the port waits for it
        self.assertTrue(self.wait(lambda: self.active() == "1"))
        device = Device(self.master)
        device.start()
        self.addCleanup(device.join, WAIT)
        self.addCleanup(device.stop.set)
        self.assertTrue(self.wait(lambda: self.queued_for_b() >= QUEUE_LIMIT),
                        "the port gave %d bytes" % self.from_port())
        a = Reader(socket.create_connection(("127.0.0.1", self.port), timeout=WAIT))
        self.addCleanup(a.sock.close)
        a.start()
        self.addCleanup(a.join, WAIT)
        self.addCleanup(a.stop.set)
        # The port goes on for A; B falls behind it and is disconnected, long before its patience.
        self.assertTrue(self.wait(lambda: a.received >= 8 * MIB), "client A got only %d bytes" % a.received)
        lines = self.service.wait_log("srv: Connection with 127.0.0.1:%d dropped: it fell more than"
                                      % stalled.getsockname()[1])
        self.assertEqual(sum("dropped" in line for line in lines), 1, "\n".join(lines))

    def test_delete_during_a_stall_returns_at_once(self):
        for beside_a_reader in (True, False):
            with self.subTest(beside_a_reader=beside_a_reader):
                self.start_service()  # the default patience, far longer than the test
                reader, stalled = self.connect_pair()
                if beside_a_reader:
                    a = Reader(reader)
                    a.start()
                    self.addCleanup(a.join, WAIT)
                    self.addCleanup(a.stop.set)
                else:
                    reader.close()  # B alone: the port waits for it
                    self.assertTrue(self.wait(lambda: self.active() == "1"))
                # Beside the reader a bounded burst (B must not fall past its bound); alone, the
                # device writes on until the port holds it back.
                device = Device(self.master, TOTAL if beside_a_reader else None)
                device.start()
                self.addCleanup(device.join, WAIT)
                self.addCleanup(device.stop.set)
                if beside_a_reader:
                    # The port is read on; B's buffers and queue fill, and A gets everything.
                    self.assertTrue(self.wait(lambda: a.received >= TOTAL),
                                    "client A got only %d bytes" % a.received)
                else:
                    # B's buffers and queue fill, and then the port holds the device back.
                    self.assertTrue(self.wait(lambda: self.queued_for_b() >= QUEUE_LIMIT),
                                    "the port gave %d bytes" % self.from_port())
                started = time.monotonic()
                reply = self.service.request(op("DELETE",
                                                body="<connection><name>srv</name></connection>"))
                took = time.monotonic() - started
                self.assertEqual(reply_type(reply)[0], "SUCCESS", reply)
                self.assertLess(took, 5.0)  # far below the patience it used to wait for
                self.assertNotIn("srv", self.service.listed())
                self.doCleanups()

if __name__ == "__main__":
    unittest.main()
