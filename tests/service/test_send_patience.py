"""The send patience of the real pvx_serv counts from the last byte the peer took: a client of a
server connection on a pty that reads the device's stream for a while and then takes nothing is
dropped once the patience (shortened through PVX_SEND_PATIENCE_MS) has passed, with one log line,
after a whole prefix of the stream. Bytes the kernel still takes for it (its buffers have room, or
grow) are no byte the peer took: a slow stream fills them for far longer than the patience."""
import os
import select
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402
from test_stalled_client import MIB, SERVER, Device, pattern  # noqa: E402

PATIENCE_MS = 2000
READ_SECONDS = 3  # how long the client reads before it stalls
# Once it stalls, it is dropped within this many seconds of the patience (the service looks at the
# peer's progress every eighth of it); a slow stream takes far longer to fill the kernel's buffers.
LATE = 3


class PacedDevice(threading.Thread):
    """Writes the pattern into the pty master, `rate` bytes a second in 4 KiB steps, until stop."""

    def __init__(self, master, rate):
        super().__init__(daemon=True)
        self.master, self.rate, self.written = master, rate, 0
        self.stop = threading.Event()
        os.set_blocking(master, False)

    def run(self):
        start = time.monotonic()
        deadline = start + 3 * WAIT
        while not self.stop.is_set() and time.monotonic() < deadline:
            due = int((time.monotonic() - start) * self.rate)
            if self.written < due:
                chunk = pattern(self.written, min(4096, due - self.written))
                if select.select([], [self.master], [], 0.05)[1]:
                    try:
                        self.written += os.write(self.master, chunk)
                    except BlockingIOError:
                        pass
            else:
                self.stop.wait(4096 / self.rate)


class SendPatience(unittest.TestCase):
    def start(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        root = self.tmp.name
        self.service = LoggedService(root, extra={"PVX_SEND_PATIENCE_MS": str(PATIENCE_MS)}).start()
        self.addCleanup(lambda: self.assertEqual(self.service.stop()[0], 0))
        self.master, _ = pty_port(os.path.join(root, "dev"), "ttyS72")
        self.addCleanup(os.close, self.master)
        self.port = free_port()
        self.assertEqual(self.service.add(SERVER % self.port), ("SUCCESS", None))

    def active(self):
        status = self.service.status("srv")
        return None if status is None else status.find("serverstate").get("activeconns")

    def test_a_client_that_read_and_then_stalls_is_dropped_after_the_patience(self):
        # (device rate in bytes a second, None: as fast as the pty takes; the client's receive buffer)
        for rate, receive_buffer in ((None, 256 * 1024), (64 * 1024, 16 * 1024)):
            with self.subTest(rate=rate, receive_buffer=receive_buffer):
                self.start()
                self.read_then_stall(rate, receive_buffer)
                self.doCleanups()

    def read_then_stall(self, rate, receive_buffer):
        client = socket.socket()
        self.addCleanup(client.close)
        if receive_buffer:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        client.settimeout(WAIT)
        client.connect(("127.0.0.1", self.port))
        self.assertTrue(wait_until(lambda: self.active() == "1"))
        device = Device(self.master) if rate is None else PacedDevice(self.master, rate)
        device.start()
        self.addCleanup(device.join, WAIT)
        self.addCleanup(device.stop.set)

        got = bytearray()
        until = time.monotonic() + READ_SECONDS
        while time.monotonic() < until:
            if select.select([client], [], [], 0.05)[0]:
                chunk = client.recv(MIB)
                self.assertTrue(chunk, "closed while reading")
                got += chunk
        self.assertGreater(len(got), 0, "the client got nothing while it read")
        stalled_at = time.monotonic()

        # It takes nothing from now on: dropped after the patience, not much later.
        self.assertTrue(wait_until(lambda: self.active() == "0", PATIENCE_MS / 1000 + LATE),
                        "not dropped %d s after it stalled" % (PATIENCE_MS / 1000 + LATE))
        self.assertGreaterEqual(time.monotonic() - stalled_at, PATIENCE_MS / 1000 - 0.1)
        lines = self.service.wait_log("srv: Connection with 127.0.0.1")
        dropped = [line for line in lines if "dropped" in line]
        self.assertEqual(len(dropped), 1, "\n".join(lines))
        self.assertTrue(dropped[0].endswith("it took no data for %d ms" % PATIENCE_MS), dropped[0])

        # What its buffers held is the stream's next part, then the close.
        while True:
            try:
                chunk = client.recv(MIB)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
        self.assertEqual(bytes(got), pattern(0, len(got)))

    def test_a_stalled_client_is_dropped_when_the_stream_stops_behind_it(self):
        # The device sends a burst and then nothing: what the kernel took for the client still
        # waits for it, and no later send comes to look at the client.
        self.start()
        client = socket.socket()
        self.addCleanup(client.close)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
        client.settimeout(WAIT)
        client.connect(("127.0.0.1", self.port))
        self.assertTrue(wait_until(lambda: self.active() == "1"))
        first = Device(self.master, total=4096)
        first.start()
        got = bytearray()
        while len(got) < 4096:
            chunk = client.recv(4096 - len(got))
            self.assertTrue(chunk, "closed while reading")
            got += chunk
        first.join(WAIT)
        stalled_at = time.monotonic()
        burst = Device(self.master, total=4096 + 256 * 1024)
        burst.written = 4096
        burst.start()
        self.addCleanup(burst.join, WAIT)
        self.addCleanup(burst.stop.set)
        self.assertTrue(wait_until(lambda: self.active() == "0", PATIENCE_MS / 1000 + LATE),
                        "not dropped %d s after it stalled" % (PATIENCE_MS / 1000 + LATE))
        self.assertGreaterEqual(time.monotonic() - stalled_at, PATIENCE_MS / 1000 - 0.1)
        lines = self.service.wait_log("srv: Connection with 127.0.0.1")
        dropped = [line for line in lines if "dropped" in line]
        self.assertEqual(len(dropped), 1, "\n".join(lines))
        self.assertTrue(dropped[0].endswith("it took no data for %d ms" % PATIENCE_MS), dropped[0])


if __name__ == "__main__":
    unittest.main()
