"""Random interleavings of network sessions on one port, through the real pvx_serv on a pty whose
test side is the device: clients come one after another, each sends a numbered stream of its own
(20-byte records, CRC-checked) and leaves by FIN or RST, while the device stops reading now and then
(its buffer fills, and the service's queue holds the rest) and UPDATEs replace the connection
between sessions, raw and Telnet servers, with and without the port-open condition. At the device every session's bytes
must be a prefix of its stream (the whole of it after a FIN), in the order the sessions came, none
inside another's, none dropped (no hold here comes near the drain's bound). A short seeded run
here; PVX_STRESS_SEED and PVX_STRESS_ROUNDS choose another and a longer one."""
import errno
import os
import random
import select
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, op, pty_port, reply_type, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
RECORD = 20
SIDS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type>%s</protocol><port><name>%s</name></port></connection>')
CONDITION = '<portopencondition enable="1"/>'


def record(sid, n):
    body = sid.encode() + b"%010d" % n
    return b"<" + body + b":" + b"%06x" % (zlib.crc32(body) & 0xFFFFFF) + b">"


def stream(sid, length):
    """The first `length` bytes of session sid's stream."""
    count = (length + RECORD - 1) // RECORD
    return b"".join(record(sid, n) for n in range(count))[:length]


def pause(seconds):
    """The scenario's own pace (a device that stops reading for a while): not a wait for an event."""
    select.select([], [], [], seconds)


class HoldingDevice(threading.Thread):
    """Reads the pty's master while not held; a held device reads nothing."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.got = bytearray()
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            if not self.reading.wait(0.05):
                continue
            if not select.select([self.master], [], [], 0.02)[0]:
                continue
            try:
                chunk = os.read(self.master, 64 * KIB)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                pause(0.01)  # nobody holds the slave now (the port is closed)
                continue
            with self.lock:
                self.got += chunk

    def hold(self, seconds):
        self.reading.clear()
        timer = threading.Timer(seconds, self.reading.set)
        timer.daemon = True
        timer.start()
        return timer

    def bytes(self):
        with self.lock:
            return bytes(self.got)

    def stop(self):
        self.reading.set()
        self.stopped.set()
        self.join(WAIT)


def check_sessions(got, sessions):
    """Places the device's bytes: each session's a prefix of its stream, in the sessions' order.
    Returns a description of the first fault, or None."""
    pos = 0
    for index, (sid, data, how) in enumerate(sessions):
        length = 0
        limit = min(len(data), len(got) - pos)
        while length < limit and got[pos + length] == data[length]:
            length += 1
        # A stream cut at a record's end: the '<' that follows is the next session's.
        if length and length < len(data) and data[length - 1:length] == b"<" and length % RECORD == 1:
            length -= 1
        if how == "fin" and length != len(data):
            return "session %d (%s, FIN) delivered %d of %d bytes; then %r" % (
                index, sid, length, len(data), got[pos + length:pos + length + 40])
        pos += length
    if pos != len(got):
        return "%d bytes at offset %d belong to no session in order: %r" % (len(got) - pos, pos, got[pos:pos + 40])
    return None


class SessionStreamStress(unittest.TestCase):
    seed = int(os.environ.get("PVX_STRESS_SEED", "66"))
    rounds = int(os.environ.get("PVX_STRESS_ROUNDS", "10"))

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def clients(self, name):
        status = self.service.status(name)
        state = None if status is None else status.find("serverstate")
        return None if state is None else state.get("activeconns")

    def connect(self, port):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            except ConnectionRefusedError:  # a replaced connection listens a moment after the reply
                if time.monotonic() > deadline:
                    raise
                pause(0.02)

    def run_sessions(self, protocol, condition, rng):
        name = "%s%d" % (protocol.lower(), condition)
        tty_name = "ttyS9%d%d" % (protocol == "TELNET", condition)
        master, _ = pty_port(os.path.join(self.root, "dev"), tty_name)
        self.addCleanup(os.close, master)
        tcp = free_port()
        extra = CONDITION if condition else ""
        self.assertEqual(self.service.add(SERVER % (name, tcp, protocol, extra, tty_name)), ("SUCCESS", None))
        device = HoldingDevice(master)
        device.start()
        self.addCleanup(device.stop)
        sessions = []
        left = 0
        for index in range(self.rounds):
            sid = SIDS[index % len(SIDS)]
            data = stream(sid, rng.randint(1, 256 * KIB))
            how = rng.choice(("fin", "fin", "rst"))
            client = self.connect(tcp)
            if rng.random() < 0.5:
                device.hold(rng.uniform(0.01, 0.3))
            client.sendall(data)
            if how == "fin":
                client.shutdown(socket.SHUT_WR)
                while client.recv(64 * KIB):  # to EOF: the service has closed the client
                    pass
            else:
                if rng.random() < 0.5:
                    pause(rng.uniform(0, 0.05))  # the service reads some of it first
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()
            sessions.append((sid, data, how))
            left += 1
            self.service.wait_log("%s: Connection with 127.0.0.1" % name, left)
            self.assertTrue(wait_until(lambda: self.clients(name) in ("0", None)))
            if rng.random() < 0.25:
                # A replacement of the connection (a new listening port) between sessions.
                tcp = free_port()
                reply = self.service.request(op("UPDATE", ' applyto="%s"' % name,
                                                SERVER % (name, tcp, protocol, extra, tty_name)))
                self.assertEqual(reply_type(reply)[0], "SUCCESS")
        want = sum(len(data) for _, data, how in sessions if how == "fin")
        wait_until(lambda: check_sessions(device.bytes(), sessions) is None, WAIT)
        fault = check_sessions(device.bytes(), sessions)
        self.assertIsNone(fault, "seed %d, %s, port-open condition %d: %s" % (self.seed, protocol, condition, fault))
        self.assertGreaterEqual(len(device.bytes()), want)
        lines = self.service.log_lines()
        self.assertFalse([line for line in lines if "were dropped" in line or "gave up" in line], lines)

    def test_sessions_reach_the_device_whole_in_order_and_apart(self):
        rng = random.Random(self.seed)
        # The records hold no IAC and no CR: a Telnet server passes them as they are.
        for protocol in ("RAW", "TELNET"):
            for condition in (0, 1):
                with self.subTest(protocol=protocol, condition=condition):
                    self.run_sessions(protocol, condition, rng)


if __name__ == "__main__":
    unittest.main()
