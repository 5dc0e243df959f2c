"""A Telnet client connection of the real pvx_serv with the port buffer on keeps what its device
sends while its server is away, and delivers all of it in order once the server comes, with and
without the cipher. The server is a Telnet server connection of the same service, on a pty of its
own."""
import os
import random
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import free_port, pty_port, read_exactly, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402
from test_security import install_plugins  # noqa: E402

HELD = 100 * 1024
CLIENT = ('<connection><type>CLIENT</type><name>tc</name><network><host name="127.0.0.1" '
          'port="%d"/></network><protocol><type>TELNET</type><reconnect enable="1" timeout="50"/>'
          '</protocol><port><name>ttyS78</name><buffer enable="1" max="%d"/></port>%s</connection>')
SERVER = ('<connection><type>SERVER</type><name>tn</name><network><incomeport port="%d"/></network>'
          '<protocol><type>TELNET</type></protocol><port><name>ttyS77</name></port>%s</connection>')
CIPHER = '<security><crypt enable="1"/></security>'


class HeldWhileTheServerIsAway(unittest.TestCase):
    def run_case(self, security):
        with tempfile.TemporaryDirectory() as root:
            install_plugins(root)
            client_device, _ = pty_port(os.path.join(root, "dev"), "ttyS78")
            server_device, _ = pty_port(os.path.join(root, "dev"), "ttyS77")
            service = LoggedService(root).start()
            try:
                # Held by this test: the client's connects are refused until the server listens.
                port = free_port()
                reply = service.add(CLIENT % (port, 2 * HELD, security))
                self.assertEqual(reply, ("SUCCESS", None))
                self.assertTrue(wait_until(lambda: self.counter(service, "tc", "sent") == 0),
                                "the client's port did not open")
                data = random.Random(len(security)).randbytes(HELD)
                os.write(client_device, data)
                # Read by the port and held for the host, which is away.
                self.assertTrue(wait_until(lambda: self.counter(service, "tc", "sent") == HELD),
                                self.counter(service, "tc", "sent"))
                self.assertEqual(service.add(SERVER % (port, security)), ("SUCCESS", None))
                got = read_exactly(server_device, HELD)
                self.assertEqual(len(got), HELD)
                self.assertTrue(got == data, "the bytes differ")
            finally:
                code, err = service.stop(signal.SIGTERM)
                os.close(client_device)
                os.close(server_device)
                self.assertEqual(code, 0, err)

    @staticmethod
    def counter(service, name, which):
        status = service.status(name)
        stat = None if status is None else status.find("stat")
        port = None if status is None else status.find("port")
        if stat is None or port is None or port.get("state") != "2":
            return None  # the port is not open yet
        return int(stat.get(which))

    def test_the_held_bytes_arrive_once_the_server_comes(self):
        for name, security in (("plain", ""), ("cipher", CIPHER)):
            with self.subTest(name):
                self.run_case(security)


if __name__ == "__main__":
    unittest.main()
