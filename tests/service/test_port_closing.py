"""Servers that open their real port when a client comes and close it when the last one leaves, on
the real pvx_serv, where a tty's last close takes 3 s (a preloaded close(), as a serial port's last
close takes while its driver sends what it still holds): a client that comes 0.3 s after the last
one left is served once the close has ended, Telnet and raw alike, and everything it sent meanwhile
reaches the device, in order; the control socket answers while the port waits."""
import os
import random
import select
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, connect, free_port, pty_port, read_exactly  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

SLOW_CLOSE = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "..", "test-preload",
                          "slow_tty_close.so")
CLOSE_S = 3
SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type><portopencondition enable="1"/></protocol>'
          '<port><name>%s</name></port></connection>')


def pause(seconds):
    """The scenario's own pace (the next client comes a moment after the last one left): not a
    wait for an event."""
    select.select([], [], [], seconds)



class ClientWhileThePortCloses(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(SLOW_CLOSE), SLOW_CLOSE)
        self.tmp = tempfile.TemporaryDirectory()
        dev = os.path.join(self.tmp.name, "dev")
        self.masters = {name: pty_port(dev, name)[0] for name in ("ttyS60", "ttyS61")}
        self.service = LoggedService(self.tmp.name, extra={
            "LD_PRELOAD": SLOW_CLOSE, "PVX_TEST_TTY_CLOSE_MS": str(CLOSE_S * 1000)}).start()

    def tearDown(self):
        code, err = self.service.stop()  # each open port's close takes its 3 s here too
        for master in self.masters.values():
            os.close(master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def test_the_next_client_is_served_once_the_close_has_ended(self):
        # Telnet data without the byte 255, which the client would have to double.
        cases = (("RAW", "ttyS60", random.Random(60).randbytes(100 * 1024)),
                 ("TELNET", "ttyS61", bytes(random.Random(61).choices(range(255), k=32 * 1024))))
        for kind, device, data in cases:
            with self.subTest(kind):
                name = kind.lower()
                master = self.masters[device]
                port = free_port()
                self.assertEqual(self.service.add(SERVER % (name, port, kind, device)), ("SUCCESS", None))
                with connect(port) as first:
                    first.sendall(b"first;")
                    self.assertEqual(read_exactly(master, 6), b"first;")
                    lost = sum("%s: Connection with" % name in line for line in self.service.log_lines())
                # The service sees the client go and closes the port: that close takes 3 s.
                self.service.wait_log("%s: Connection with" % name, lost + 1)
                pause(0.3)

                came = time.monotonic()
                with connect(port) as second:
                    # All of it at once: what the port cannot take yet waits for it.
                    sender = threading.Thread(target=second.sendall, args=(data,))
                    sender.start()
                    asked = time.monotonic()
                    self.assertIsNotNone(self.service.status(name))
                    self.assertLess(time.monotonic() - asked, 1, "the status waited for the port")
                    got = read_exactly(master, len(data))
                    arrived = time.monotonic()
                    sender.join(WAIT)
                    self.assertEqual(len(got), len(data))
                    self.assertTrue(got == data, "the bytes arrived changed")
                    # It did come while the port was closing: its bytes waited for the close.
                    self.assertGreater(arrived - came, CLOSE_S / 2)
                    if kind == "TELNET":
                        self.assertEqual(second.recv(1), b"\xff")  # the server's offers: taken
                lines = self.service.log_lines()
                self.assertFalse([line for line in lines if "cannot open/create port" in line], lines)
                self.assertEqual(self.service.request(
                    '<proto version="6.0"><operation type="DELETE"><connection><name>%s</name>'
                    '</connection></operation></proto>' % name).count("SUCCESS"), 1)


if __name__ == "__main__":
    unittest.main()
