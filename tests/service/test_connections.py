"""Connections of the real pvx_serv made over its control socket: a server on a virtual port with a
local application, a client on a pty port joined to a local TCP listener, and a UDP connection
exchanging datagrams with a local peer."""
import os
import pty
import select
import signal
import socket
import subprocess
import tempfile
import termios
import time
import tty
import unittest
import xml.etree.ElementTree as ET

BIN = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "pvx_serv")
WAIT = 20  # seconds: the bound on every wait


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def op(type_, body=""):
    return '<proto version="6.0"><operation type="%s">%s</operation></proto>' % (type_, body)


def reply_of(text):
    operation = ET.fromstring(text).find("operation")
    return operation.get("type"), operation.findtext("what")


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        select.select([], [], [], 0.02)


def read_exactly(fd, count):
    got = b""
    while len(got) < count:
        ready, _, _ = select.select([fd], [], [], WAIT)
        if not ready:
            break
        chunk = os.read(fd, count - len(got))
        if not chunk:
            break
        got += chunk
    return got


def recv_exactly(sock, count):
    got = b""
    while len(got) < count:
        chunk = sock.recv(count - len(got))
        if not chunk:
            break
        got += chunk
    return got


class Service:
    """pvx_serv run with every location in a temporary folder."""

    def __init__(self, root):
        self.root = root
        self.env = dict(os.environ)
        for name, sub in (("STATE", "state"), ("RUNTIME", "run"), ("USER", "user"), ("DEV", "dev"),
                          ("VPORT", "vport"), ("PLUGIN", "plugins")):
            self.env["PVX_%s_DIR" % name] = os.path.join(root, sub)
        self.env["PVX_MIRROR_PORT"] = str(free_port())
        self.env.pop("NOTIFY_SOCKET", None)
        self.proc = subprocess.Popen([BIN, "run"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stderr], [], [], WAIT)
        assert ready, "pvx_serv did not start"
        assert "control socket" in self.proc.stderr.readline()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=WAIT)
        return self.proc.returncode

    def request(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(WAIT)
            deadline = time.monotonic() + WAIT
            while True:
                try:
                    s.connect(os.path.join(self.root, "run", "PVX_PIPE6"))
                    break
                except (ConnectionRefusedError, FileNotFoundError):
                    if time.monotonic() > deadline:
                        raise
                    select.select([], [], [], 0.01)
            s.sendall(text.encode())
            reply = b""
            while not reply.rstrip().endswith(b"</proto>"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply.decode()

    def add(self, connection):
        return reply_of(self.request(op("ADD", connection)))

    def status(self, name):
        stat = ET.fromstring(self.request(op("GETSTAT"))).find("operation")
        for connection in stat.findall("connection"):
            if connection.findtext("name") == name:
                return connection.find("status")
        return None


class Connections(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.makedirs(os.path.join(self.root, "dev"))
        self.service = Service(self.root)

    def tearDown(self):
        code = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0)

    def real_port(self, name):
        """A pty standing in for a real port <dev>/name; the test keeps the master."""
        master, slave = pty.openpty()
        os.symlink(os.ttyname(slave), os.path.join(self.root, "dev", name))
        os.close(slave)
        self.addCleanup(os.close, master)
        return master

    def open_application(self, name):
        """A local application on the virtual port <vport>/name, in raw mode."""
        path = os.path.join(self.root, "vport", name)
        wait_until(lambda: os.path.islink(path), "the virtual port " + name)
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
        wait_until(lambda: self.service.status("vsrv").find("port").get("state") == "2",
                   "the application to hold the port")
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
            wait_until(lambda: self.service.status("vsrv").find("serverstate").get("activeconns") == "1",
                       "the client to be served")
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
            wait_until(lambda: self.service.status("cli").find("port").get("state") == "2",
                       "the port to open")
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
            wait_until(lambda: self.service.status("udp").find("port").get("state") == "2",
                       "the port to open")
            os.write(master, b"from the device")
            data, sender = peer.recvfrom(100)
            self.assertEqual((data, sender[1]), (b"from the device", local))
            peer.sendto(b"from the peer", ("127.0.0.1", local))
            self.assertEqual(read_exactly(master, 13), b"from the peer")
            self.assertEqual(self.service.status("udp").find("serverstate").get("state"), "2")


if __name__ == "__main__":
    unittest.main()
