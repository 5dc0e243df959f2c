"""A UDP connection sends every byte an application writes into its virtual port, through the real
pvx_serv: 4 MiB written as fast as the pty takes them reach an IPv4 peer whole and in order, and
the connection's and the peer's `sent` counters say what went out. The kernel's UDP counters
(/proc/net/snmp, this test's own network namespace) are shown when bytes are missing."""
import os
import socket
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

UDP = ('<connection><type>UDP</type><name>udp</name><network><host name="127.0.0.1" port="%d"/>'
       '<incomeport port="%d"/></network><port><type>Virtual</type><name>COM51</name></port>'
       '<protocol><type>RAW</type><access write="4" read="4"/></protocol></connection>')

TOTAL = 4 << 20


def udp_counters():
    """The kernel's Udp line of /proc/net/snmp as a dict."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return dict(zip(rows[0][1:], (int(v) for v in rows[1][1:])))


class UdpSendsWhole(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def test_four_mib_from_the_port_reach_an_ipv4_peer_whole(self):
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(peer.close)
        try:  # as root in the test's namespace: past net.core.rmem_max
            peer.setsockopt(socket.SOL_SOCKET, 33, TOTAL)  # SO_RCVBUFFORCE
        except OSError:
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, TOTAL)
        peer.bind(("127.0.0.1", 0))
        local = free_port(socket.SOCK_DGRAM)
        self.assertEqual(self.service.add(UDP % (peer.getsockname()[1], local)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.service.status("udp").find("serverstate")
                                   .get("state") == "2"), "not bound")
        link = os.path.join(self.root, "vport", "COM51")
        self.assertTrue(wait_until(lambda: os.path.islink(link)), "no virtual port")
        app = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, app)
        tty.setraw(app, termios.TCSANOW)

        got = bytearray()
        done = threading.Event()

        def read():
            peer.settimeout(5)  # quiet this long after the last datagram: all has come
            try:
                while len(got) < TOTAL:
                    data, sender = peer.recvfrom(65536)
                    self.assertEqual(sender, ("127.0.0.1", local))
                    got.extend(data)
            except socket.timeout:
                pass
            finally:
                done.set()

        before = udp_counters()
        reader = threading.Thread(target=read)
        reader.start()
        payload = os.urandom(TOTAL)
        view = memoryview(payload)
        written = 0
        deadline = time.monotonic() + WAIT * 3
        while written < TOTAL and time.monotonic() < deadline:
            written += os.write(app, view[written:written + 65536])  # blocks while the pty is full
        self.assertEqual(written, TOTAL)
        self.assertTrue(done.wait(WAIT * 3))
        reader.join()
        after = udp_counters()
        kernel = {k: after[k] - before[k] for k in ("InErrors", "RcvbufErrors", "SndbufErrors")}
        logged = "\n".join(self.service.log_lines())
        self.assertEqual(len(got), TOTAL, "the kernel counted: %s; the log:\n%s" % (kernel, logged))
        self.assertTrue(bytes(got) == payload, "the bytes came changed or out of order")
        # The counters say what went out: the connection's and the peer's alike.
        self.assertTrue(wait_until(lambda: self.service.status("udp").find("stat").get("sent")
                                   == str(TOTAL)), self.service.status("udp").find("stat").attrib)
        host = self.service.status("udp").find("remotehost")
        self.assertEqual(host.get("sent"), str(TOTAL))


if __name__ == "__main__":
    unittest.main()
