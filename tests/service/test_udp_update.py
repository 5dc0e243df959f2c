"""UPDATE of a UDP connection that keeps its local port, through the real pvx_serv: each one
succeeds and the connection serves on the same port at once, datagrams both ways, while the
application keeps its virtual port; a DELETE afterwards removes the virtual port."""
import os
import socket
import tempfile
import termios
import tty
import unittest

from service_process import WAIT, Service, free_port, op, read_exactly, reply_type, wait_until

UDP = ('<connection><type>UDP</type><name>udp</name><network><host name="127.0.0.1" port="%d"/>'
       '<incomeport port="%d"/></network><port><type>Virtual</type><name>COM41</name></port>'
       '<protocol><type>RAW</type><access write="4" read="4"/></protocol></connection>')


class UdpUpdate(unittest.TestCase):
    ROUNDS = 10

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def peer(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(WAIT)
        self.addCleanup(s.close)
        return s

    def open_application(self, link):
        self.assertTrue(wait_until(lambda: os.path.islink(link)), "no virtual port")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        self.addCleanup(os.close, fd)
        return fd

    def test_updates_that_keep_the_local_port_all_succeed_and_serve(self):
        local = free_port(socket.SOCK_DGRAM)
        peers = [self.peer(), self.peer()]
        link = os.path.join(self.root, "vport", "COM41")
        self.assertEqual(self.service.add(UDP % (peers[0].getsockname()[1], local)), ("SUCCESS", None))
        app = self.open_application(link)
        for round_ in range(self.ROUNDS + 1):
            peer = peers[round_ % 2]
            if round_:
                # Only the peer changes: the connection is made anew on the same local port.
                kind, what, _ = reply_type(self.service.request(
                    op("UPDATE", ' applyto="udp"', UDP % (peer.getsockname()[1], local))))
                self.assertEqual((round_, kind, what), (round_, "SUCCESS", None))
            self.assertTrue(wait_until(lambda: self.service.status("udp").find("serverstate")
                                       .get("state") == "2"), "round %d: not bound" % round_)
            # The connection's port takes the application's bytes once the new connection has it.
            self.assertTrue(wait_until(lambda: self.service.status("udp").find("port").get("state") == "2"),
                            "round %d: the application's port was not taken over" % round_)
            line = b"device %02d" % round_
            os.write(app, line)
            data, sender = peer.recvfrom(100)
            self.assertEqual((round_, data, sender[1]), (round_, line, local))
            line = b"peer %02d" % round_
            peer.sendto(line, ("127.0.0.1", local))
            self.assertEqual((round_, read_exactly(app, len(line))), (round_, line))
        kind, _, _ = reply_type(self.service.request(
            op("DELETE", "", '<connection><name>udp</name></connection>')))
        self.assertEqual(kind, "SUCCESS")
        self.assertTrue(wait_until(lambda: not os.path.lexists(link)), "the virtual port was left")


if __name__ == "__main__":
    unittest.main()
