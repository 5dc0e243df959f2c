"""A raw client connection of the real pvx_serv on a virtual port with the port buffer on: what the
application writes while the host is away is held and arrives, whole and once, ahead of what comes
after, when the host is back; with and without the cipher plug-in."""
import os
import socket
import sys
import tempfile
import termios
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, recv_exactly, wait_until  # noqa: E402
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


class HeldBytes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.peer = Peer(install_plugins(self.root))
        self.service = LoggedService(self.root).start()
        self.addCleanup(self.stop_service)

    def stop_service(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def from_port(self, name):
        return int(self.service.status(name).find("stat").get("sent"))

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


if __name__ == "__main__":
    unittest.main()
