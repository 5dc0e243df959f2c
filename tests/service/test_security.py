"""pvx_serv serving a pty with the project's test cipher and authenticator: a loopback peer runs
the same plug-in libraries through ctypes, so the bytes on the wire are encoded and the plain bytes
reach the port; a wrong password is refused before any data flows."""
import ctypes
import os
import shutil
import signal
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_mirror import LoggedService  # noqa: E402
from service_process import WAIT, free_port, op, pty_port, read_exactly, recv_exactly, reply_type  # noqa: E402

PLUGINS = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "..", "test-plugins")
PASSWORD = "s3cret"


def scrambled(password):
    return "".join("%02x" % (ord(c) ^ 0x5A) for c in password)


SECURED = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
           '<port><name>ttyS77</name></port><security><auth enable="1" pwd="%s"/>'
           '<crypt enable="1"/></security></connection>')


SECURED_CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" '
                  'port="%d"/></network><port><name>ttyS78</name></port><security><auth enable="1" '
                  'pwd="%s"/><crypt enable="1"/></security></connection>')


class Peer:
    """The peer's end of the plug-ins."""

    def __init__(self, folder):
        self.cipher = ctypes.CDLL(os.path.join(folder, "veil.so"))
        self.auth = ctypes.CDLL(os.path.join(folder, "vouch.so"))
        self.cipher.BeginConnection.argtypes = [ctypes.c_int, ctypes.c_void_p,
                                                ctypes.POINTER(ctypes.c_ssize_t)]
        for name in ("PreSendData", "PostRecvData"):
            getattr(self.cipher, name).argtypes = [ctypes.c_ssize_t, ctypes.c_char_p, ctypes.c_int,
                                                   ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        self.cipher.CloseConnection.argtypes = [ctypes.c_int, ctypes.c_ssize_t]
        self.auth.BeginConnectionAuth.argtypes = [ctypes.c_int, ctypes.c_char_p]

    def authenticate(self, sock, password):
        return self.auth.BeginConnectionAuth(sock.fileno(), (password + "\0").encode("utf-16-le"))

    def begin(self, sock):
        context = ctypes.c_ssize_t(0)
        assert self.cipher.BeginConnection(sock.fileno(), ctypes.create_string_buffer(2),
                                           ctypes.byref(context)) == 0
        return context.value

    def code(self, context, data, encode):
        out = ctypes.create_string_buffer(len(data))
        size = ctypes.c_int(len(data))
        fn = self.cipher.PreSendData if encode else self.cipher.PostRecvData
        assert fn(context, data, len(data), out, ctypes.byref(size)) == 0
        return out.raw[:size.value]


def install_plugins(root):
    plugins = os.path.join(root, "plugins")
    os.makedirs(plugins)
    for name in ("veil.so", "vouch.so"):
        shutil.copy(os.path.join(PLUGINS, name), os.path.join(plugins, name))
        os.chmod(os.path.join(plugins, name), 0o755)
    return plugins


class SecuredServer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.peer = Peer(install_plugins(self.root))
        self.master, _ = pty_port(os.path.join(self.root, "dev"), "ttyS77")
        self.port = free_port()
        self.service = LoggedService(self.root).start()
        self.stopped = None
        kind, what, _ = reply_type(self.service.request(
            op("ADD", body=SECURED % ("sec", self.port, scrambled(PASSWORD)))))
        self.assertEqual((kind, what), ("SUCCESS", None))

    def stop(self):
        if self.stopped is None:
            self.stopped = self.service.stop(signal.SIGTERM)
        return self.stopped

    def tearDown(self):
        code, err = self.stop()
        os.close(self.master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def test_encoded_on_the_wire_plain_at_both_ends(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as sock:
            self.assertEqual(self.peer.authenticate(sock, PASSWORD), 0)
            context = self.peer.begin(sock)
            plain = b"hello \xff\xfa port"
            wire = self.peer.code(context, plain, True)
            self.assertNotEqual(wire, plain)
            sock.sendall(wire)
            self.assertEqual(read_exactly(self.master, len(plain)), plain)

            os.write(self.master, b"from the device")
            received = recv_exactly(sock, 15)
            self.assertNotEqual(received, b"from the device")
            self.assertEqual(self.peer.code(context, received, False), b"from the device")
            self.peer.cipher.CloseConnection(sock.fileno(), context)

    def test_wrong_password_gets_no_data(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as sock:
            self.assertNotEqual(self.peer.authenticate(sock, "wrong"), 0)
            self.service.wait_log("sec: Error: authentication failed")
            try:
                sock.sendall(b"must not reach the port")
            except OSError:
                pass
            os.write(self.master, b"must not reach the peer")
            rest = b""
            try:
                while True:  # until the service's close
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    rest += chunk
            except OSError:
                pass
            self.assertEqual(rest, b"")
        self.stop()
        # With the service gone nothing more can come: the port holds nothing from the peer.
        os.set_blocking(self.master, False)
        try:
            leaked = os.read(self.master, 4096)
        except OSError:  # nothing waiting, or nothing left once the service let go of the pty
            leaked = b""
        self.assertEqual(leaked, b"")
        lines = self.service.log_lines()
        self.assertFalse(any("Established connection" in line for line in lines), lines)
        self.assertFalse(any(PASSWORD in line for line in lines), lines)


class TwoServices(unittest.TestCase):
    """A secured client connection of one service joined to a secured server of another."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.masters = []
        self.services = []
        self.port = free_port()

    def start(self, name, device, connection):
        root = os.path.join(self.tmp.name, name)
        os.makedirs(root)
        install_plugins(root)
        master, _ = pty_port(os.path.join(root, "dev"), device)
        self.masters.append(master)
        service = LoggedService(root).start()
        self.services.append(service)
        reply = service.request(op("ADD", body=connection))
        self.assertEqual(reply_type(reply)[:2], ("SUCCESS", None), reply)
        return service, master

    def tearDown(self):
        for service in self.services:
            code, err = service.stop(signal.SIGTERM)
            self.assertEqual(code, 0, err)
        for master in self.masters:
            os.close(master)
        self.tmp.cleanup()

    def test_plain_bytes_cross_and_a_wrong_password_is_refused(self):
        server, server_pty = self.start("a", "ttyS77", SECURED % ("srv", self.port, scrambled(PASSWORD)))
        server.wait_log("srv: Listening on TCP port")
        cases = [("right password", PASSWORD), ("wrong password", "wrong")]
        for name, password in cases:
            with self.subTest(name):
                client, client_pty = self.start(name.split()[0], "ttyS78",
                                                SECURED_CLIENT % ("cli", self.port, scrambled(password)))
                if password == PASSWORD:
                    client.wait_log("cli: Established connection with 127.0.0.1")
                    os.write(client_pty, b"\x00\xffto the server")
                    self.assertEqual(read_exactly(server_pty, 15), b"\x00\xffto the server")
                    os.write(server_pty, b"to the client")
                    self.assertEqual(read_exactly(client_pty, 13), b"to the client")
                    client.request(op("DELETE", body="<connection><name>cli</name></connection>"))
                else:
                    client.wait_log("cli: Error: authentication failed")
                    server.wait_log("srv: Error: authentication failed")
                    self.assertEqual(sum("Established connection" in line for line in client.log_lines()), 0)
                    for service in (client, server):
                        self.assertFalse(any(PASSWORD in line or "wrong" in line
                                             for line in service.log_lines()))


if __name__ == "__main__":
    unittest.main()
