"""Clients of a one-client server, raw or Telnet, on the real pvx_serv: a client that closes and
connects again at once is served every time, and a crowd refused by a full server leaves one log
line with its count instead of one line each."""
import os
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port, read_exactly  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type><maxconnections value="1"/></protocol>'
          '<port><name>%s</name></port></connection>')
ROUNDS = 150
FIRST_REFUSAL = "Maximum connection was reached. Incoming connection was rejected."


def refused(port):
    """Connects and tells whether the service closed the connection without a byte."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        return s.recv(1) == b""


class QuickReconnect(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        dev = os.path.join(self.tmp.name, "dev")
        self.masters = {name: pty_port(dev, name)[0] for name in ("ttyS70", "ttyS71")}
        self.service = LoggedService(self.tmp.name).start()

    def tearDown(self):
        if self.service.proc.poll() is None:
            code, err = self.service.stop()
            self.assertEqual(code, 0, err)
        for master in self.masters.values():
            os.close(master)
        self.tmp.cleanup()

    def add(self, kind, name, device):
        port = free_port()
        self.assertEqual(self.service.add(SERVER % (name, port, kind, device)), ("SUCCESS", None))
        return port

    def test_a_client_that_closes_and_connects_again_at_once_is_served_every_time(self):
        for kind, device in (("RAW", "ttyS70"), ("TELNET", "ttyS71")):
            with self.subTest(kind):
                port = self.add(kind, kind.lower(), device)
                for round_ in range(ROUNDS):
                    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
                        if kind == "TELNET":
                            # The server offers its options first: a client it took hears from it.
                            self.assertNotEqual(client.recv(100), b"", "round %d refused" % round_)
                        text = b"round %d;" % round_
                        client.sendall(text)
                        self.assertEqual(read_exactly(self.masters[device], len(text)), text,
                                         "round %d not served" % round_)
                    # Closed here; the next round connects at once.
        self.assertFalse([line for line in self.service.log_lines() if "Maximum connection" in line])

    def test_a_crowd_refused_by_a_full_server_is_logged_once_with_its_count(self):
        port = self.add("RAW", "raw", "ttyS70")
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as held:
            held.sendall(b"held;")
            self.assertEqual(read_exactly(self.masters["ttyS70"], 5), b"held;")
            self.assertTrue(all(refused(port) for _ in range(300)))
            self.service.wait_log(FIRST_REFUSAL)
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)
        lines = [line for line in self.service.log_lines() if "Maximum connection" in line]
        self.assertEqual(len(lines), 2, lines[:3])
        self.assertTrue(lines[0].endswith("raw: " + FIRST_REFUSAL), lines)
        self.assertTrue(lines[1].endswith("raw: Maximum connection was reached. 299 more incoming "
                                          "connections were rejected."), lines)


if __name__ == "__main__":
    unittest.main()
