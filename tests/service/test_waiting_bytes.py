"""The real pvx_serv opening a real port (a pty) whose device already holds bytes: every byte
value, 0xFF next to 0x00 and to 0xFF included, arrives exact at a TCP client of a raw server with
the port buffer on, whether the bytes all fit the line discipline's buffer or half of them still
wait behind it in the pty (which takes at least 11 KiB without a reader) when the port opens."""
import os
import socket
import tempfile
import unittest

from service_process import WAIT, Service, free_port, pty_port, recv_exactly, wait_until


def waiting(size):
    """Every byte value, 0xFF 0x00 and 0xFF 0xFF among the pairs, repeated up to size bytes."""
    one = bytes(range(256)) + bytes([0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x7F])
    return (one * (size // len(one) + 1))[:size]


SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
          '</network><port><name>%s</name><buffer enable="1" max="1048576"/></port>'
          '<protocol><type>RAW</type></protocol></connection>')


class WaitingBytes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.service = Service(self.root).start()
        self.addCleanup(self.stop_service)

    def stop_service(self):
        code, err = self.service.stop()
        self.assertEqual(code, 0, err)

    def from_port(self, name):
        """Bytes the connection has taken from its port."""
        return int(self.service.status(name).find("stat").get("sent"))

    def test_bytes_waiting_in_the_device_arrive_exact(self):
        # 4 KiB fits the line discipline's buffer; of 8 KiB half waits in the pty behind it.
        for name, device, size in (("small", "ttyS80", 4096), ("large", "ttyS81", 8192)):
            with self.subTest(name):
                sent = waiting(size)
                master, _ = pty_port(os.path.join(self.root, "dev"), device)
                self.addCleanup(os.close, master)
                os.set_blocking(master, False)
                self.assertEqual(os.write(master, sent), len(sent))
                port = free_port()
                self.assertEqual(self.service.add(SERVER % (name, port, device)), ("SUCCESS", None))
                # All of it is in the port buffer before the client comes.
                wait_until(lambda: self.from_port(name) >= len(sent))
                self.assertEqual(self.from_port(name), len(sent), "bytes the port read")
                with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
                    got = recv_exactly(client, len(sent))
                self.assertEqual(got, sent, "first difference at %d" % next(
                    (i for i, (a, b) in enumerate(zip(got, sent)) if a != b), -1))


if __name__ == "__main__":
    unittest.main()
