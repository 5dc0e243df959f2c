"""Connections of the real pvx_serv made over its control socket: a server on a virtual port with a
local application, a client on a pty port joined to a local TCP listener, and a UDP connection
exchanging datagrams with a local peer."""
import os
import socket
import tempfile
import termios
import tty
import unittest

from service_process import WAIT, Service, free_port, pty_port, read_exactly, recv_exactly, wait_until


class Connections(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.makedirs(os.path.join(self.root, "dev"))
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def shows(self, name, element, attribute, value):
        """Whether the status of connection `name` comes to show value in element's attribute
        within the bound."""
        return wait_until(lambda: self.service.status(name).find(element).get(attribute) == value)

    def real_port(self, name):
        """A pty standing in for a real port <dev>/name; the test keeps the master."""
        master, _ = pty_port(os.path.join(self.root, "dev"), name)
        self.addCleanup(os.close, master)
        return master

    def open_application(self, name):
        """A local application on the virtual port <vport>/name, in raw mode."""
        path = os.path.join(self.root, "vport", name)
        self.assertTrue(wait_until(lambda: os.path.islink(path)), "no virtual port " + name)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        self.addCleanup(os.close, fd)
        return fd

    def test_server_on_a_virtual_port(self):
        port = free_port()
        server = ('<connection><type>SERVER</type><name>vsrv</name><network><incomeport port="%d"/>'
                  '</network><port><type>Virtual</type><name>COM7</name></port></connection>' % port)
        self.assertEqual(self.service.add(server), ("SUCCESS", None))
        app = self.open_application("COM7")
        self.assertTrue(self.shows("vsrv", "port", "state", "2"),
                        "timed out waiting for the application to hold the port")
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
            self.assertTrue(self.shows("vsrv", "serverstate", "activeconns", "1"),
                            "timed out waiting for the client to be served")
            os.write(app, b"from the application")
            self.assertEqual(recv_exactly(client, 20), b"from the application")
            client.sendall(b"from the client")
            self.assertEqual(read_exactly(app, 15), b"from the client")

    def test_client_on_a_real_port(self):
        master = self.real_port("ttyS71")
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(WAIT)
            client = ('<connection><type>CLIENT</type><name>cli</name><network><host name="127.0.0.1" '
                      'port="%d"/></network><port><name>ttyS71</name></port></connection>'
                      % listener.getsockname()[1])
            self.assertEqual(self.service.add(client), ("SUCCESS", None))
            peer, _ = listener.accept()
        with peer:
            peer.settimeout(WAIT)
            self.assertTrue(self.shows("cli", "port", "state", "2"),
                            "timed out waiting for the port to open")
            os.write(master, b"from the device")
            self.assertEqual(recv_exactly(peer, 15), b"from the device")
            peer.sendall(b"from the host")
            self.assertEqual(read_exactly(master, 13), b"from the host")
            host = self.service.status("cli").find("remotehost")
            self.assertEqual((host.get("host"), host.get("state")), ("127.0.0.1", "1"))

    def test_udp_on_a_real_port(self):
        master = self.real_port("ttyS73")
        local = free_port(socket.SOCK_DGRAM)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer:
            peer.bind(("127.0.0.1", 0))
            peer.settimeout(WAIT)
            udp = ('<connection><type>UDP</type><name>udp</name><network><host name="127.0.0.1" port="%d"/>'
                   '<incomeport port="%d"/></network><port><name>ttyS73</name></port>'
                   '<protocol><type>RAW</type><access write="4" read="4"/></protocol></connection>'
                   % (peer.getsockname()[1], local))
            self.assertEqual(self.service.add(udp), ("SUCCESS", None))
            self.assertTrue(self.shows("udp", "port", "state", "2"),
                            "timed out waiting for the port to open")
            os.write(master, b"from the device")
            data, sender = peer.recvfrom(100)
            self.assertEqual((data, sender[1]), (b"from the device", local))
            peer.sendto(b"from the peer", ("127.0.0.1", local))
            self.assertEqual(read_exactly(master, 13), b"from the peer")
            self.assertEqual(self.service.status("udp").find("serverstate").get("state"), "2")


if __name__ == "__main__":
    unittest.main()
