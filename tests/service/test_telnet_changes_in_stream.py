"""The real pvx_serv carrying out what pyserial's RFC 2217 client changes between its writes, on a
pty whose test side is the device: a change that lets held bytes go (XON/XOFF turned off while
the device has sent XOFF) does not wait for those bytes, and a client that writes blocks and sets
baud rate and stop bits after each hears, every time, the values that hold for what it sends
next."""
import os
import random
import select
import signal
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port, wait_until  # noqa: E402
from telnet_peer import open_rfc2217  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
XON, XOFF = b"\x11", b"\x13"
TELNET_SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>TELNET</type><dynamic enable="1"/></protocol>'
                 '<port><name>%s</name></port></connection>')


class DeviceReader(threading.Thread):
    """Reads the pty's master as a device that always takes what comes, until stopped."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.got = bytearray()
        self.lock = threading.Lock()
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    chunk = os.read(self.master, 64 * KIB)
                except OSError:
                    return  # the service has closed the port (its stop)
                with self.lock:
                    self.got += chunk

    def count(self):
        with self.lock:
            return len(self.got)

    def stop(self):
        self.stopped.set()
        self.join(WAIT)


class ChangesInTheStream(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def served_pty(self):
        """A Telnet server on a fresh pty (9600 baud): pyserial's client on it and the master."""
        master, _ = pty_port(os.path.join(self.root, "dev"), "ttyS70")
        self.addCleanup(os.close, master)
        tcp = free_port()
        self.assertEqual(self.service.add(TELNET_SERVER % ("srv", tcp, "ttyS70")), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.settings_text("srv")), "the port did not open")
        client = open_rfc2217(tcp, baudrate=9600)
        self.addCleanup(client.close)
        return client, master

    def settings_text(self, name):
        status = self.service.status(name)
        return None if status is None else status.find("port").get("settings")

    def test_turning_xon_xoff_off_lets_the_held_bytes_go(self):
        client, master = self.served_pty()
        client.xonxoff = True
        self.assertTrue(wait_until(lambda: (self.settings_text("srv") or "").endswith(",X")),
                        self.settings_text("srv"))
        # The device stops the port's output. The byte behind the XOFF reaches the client only
        # once the tty has taken the XOFF before it.
        os.write(master, XOFF + b"!")
        self.assertEqual(client.read(1), b"!")
        held = b"0123456789"
        client.write(held)
        self.assertEqual(select.select([master], [], [], 0.3)[0], [], "the XOFF did not hold the bytes")
        client.xonxoff = False
        got = bytearray()
        deadline = time.monotonic() + 1.0
        while len(got) < len(held) and select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
            got += os.read(master, 100)
        self.assertEqual(bytes(got), held, "the held bytes did not go within 1 s of XON/XOFF turned off")
        self.assertFalse(termios.tcgetattr(master)[0] & termios.IXON)
        # The port goes on both ways.
        client.write(b"after")
        self.assertEqual(os.read(master, 100), b"after")
        os.write(master, b"back")
        self.assertEqual(client.read(4), b"back")

    def test_answers_hold_while_a_client_writes_and_reconfigures(self):
        client, master = self.served_pty()
        device = DeviceReader(master)
        device.start()
        self.addCleanup(device.stop)
        rng = random.Random(61)
        sent = 0
        rejected = []
        started = time.monotonic()
        for round_ in range(300):
            block = rng.randbytes(rng.randint(1, 32) * KIB)
            client.write(block)
            sent += len(block)
            try:
                client.baudrate = rng.choice((9600, 19200, 38400, 57600, 115200))
                client.stopbits = rng.choice((1, 2))
            except ValueError as e:
                rejected.append((round_, str(e)))
            self.assertLess(time.monotonic() - started, 120, "300 rounds took too long")
        self.assertEqual(rejected, [])
        self.assertTrue(wait_until(lambda: device.count() == sent), (device.count(), sent))
        # The tty ends with what the client set last.
        attrs = termios.tcgetattr(master)
        self.assertEqual(bool(attrs[2] & termios.CSTOPB), client.stopbits == 2)


if __name__ == "__main__":
    unittest.main()
