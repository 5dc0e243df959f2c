"""Mirror requests sent by python3 on loopback to the real pvx_serv: whole and cut requests, an
idle sender, the three answers of "on-mirror-request", the pending list through the control
socket, and a mirror port that is taken."""
import os
import select
import socket
import tempfile
import time
import unittest

from service_process import WAIT, Service, free_port, listening, op, reply_type, wait_until


def mirror(kind="SERVER", com="ttyS77", port=None):
    """A MIRROR request: a server listening on `port`, or a client of 127.0.0.1:`port`. The port is
    by default one this test holds, so that nothing else on the machine takes it."""
    port = free_port() if port is None else port
    network = ('<incomeport port="%d"/>' if kind == "SERVER" else '<host name="127.0.0.1" port="%d"/>') % port
    return op("MIRROR", body="<connection><type>%s</type><name>mirrored</name><network>%s</network>"
                             "<port><name>%s</name></port></connection>" % (kind, network, com))


class LoggedService(Service):
    """pvx_serv whose log file is <root>/pvx.log, at `level` (None: the service's default)."""

    def __init__(self, root, extra=None, level=None):
        super().__init__(root, extra=extra)
        self.log_path = os.path.join(root, "pvx.log")
        registry = os.path.join(root, "state", "registry")
        os.makedirs(registry, exist_ok=True)
        with open(os.path.join(registry, "LogFile.val"), "w") as f:
            f.write("sz\n" + self.log_path)
        if level is not None:
            with open(os.path.join(registry, "LogLevel.val"), "w") as f:
                f.write("dword\n%d" % level)

    @property
    def mirror_port(self):
        return int(self.env.get("PVX_MIRROR_PORT", 20560))

    def start(self, wait_ready=True):
        super().start(wait_ready)
        # The service answers its control socket first and opens the mirror port just after.
        if wait_ready:
            assert wait_until(lambda: listening(self.mirror_port)), "the mirror port is not listening"
        return self

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_log(self, text, count=1):
        """The log's lines once `count` of them hold text; fails after WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while True:
            lines = self.log_lines()
            if sum(text in line for line in lines) >= count:
                return lines
            if time.monotonic() > deadline:
                raise AssertionError("%r not logged %d times; log:\n%s" % (text, count, "\n".join(lines)))
            select.select([], [], [], 0.02)

    def set_option(self, value):
        reply = self.request(op("SETOPTION", body='<option name="on-mirror-request" value="%d"/>' % value))
        assert reply_type(reply)[0] == "SUCCESS", reply

    def pending(self):
        kind, _, operation = reply_type(self.request(op("GETMIRRORLIST")))
        assert kind == "LIST", kind
        return [c.findtext("name") for c in operation.findall("connection")]

    def send(self, pieces, gap=0.0):
        """One sender: each piece in its own write, `gap` seconds apart; closed afterwards."""
        with socket.create_connection(("127.0.0.1", self.mirror_port), timeout=WAIT) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i, piece in enumerate(pieces):
                if i and gap:
                    time.sleep(gap)  # the sender's own pace: the request arrives in separate segments
                s.sendall(piece.encode())


def thirds(text):
    n = len(text) // 3
    return [text[:n], text[n:2 * n], text[2 * n:]]


class MirrorRequests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.service = None

    def tearDown(self):
        if self.service and self.service.proc.poll() is None:
            code, err = self.service.stop()
            self.assertEqual(code, 0, err)
        self.tmp.cleanup()

    def start(self, option, extra=None):
        self.service = LoggedService(self.tmp.name, extra=extra).start()
        if option is not None:
            self.service.set_option(option)
        return self.service

    def test_ask_keeps_requests_pending_until_answered(self):
        service = self.start(1)
        new = "New incoming mirror connection request from 127.0.0.1 "
        service.send([mirror()])
        service.send(thirds(mirror("CLIENT", "ttyS78")), gap=0.2)
        lines = service.wait_log(new, 2)
        self.assertEqual(sum(line.endswith(new) for line in lines), 2, "the line ends with a blank")
        for bad in (["not xml"], [op("MIRROR")], [op("ADD", body="<connection><type>SERVER</type>"
                                                                 "<name>a</name></connection>")]):
            service.send(bad)
        service.wait_log("Incorrect mirror connection request from 127.0.0.1", 3)

        ids = service.pending()
        self.assertEqual(len(ids), 2)
        self.assertNotEqual(ids[0], ids[1])
        self.assertTrue(all(i.isdigit() for i in ids), ids)

        # DECLINE drops one; ACCEPT takes the other out of the list and makes its connection.
        self.assertEqual(reply_type(service.request(op("DECLINE", body="<connection><name>%s</name>"
                                                                       "</connection>" % ids[0])))[0], "SUCCESS")
        self.assertEqual(service.pending(), [ids[1]])
        accepted = reply_type(service.request(op("ACCEPT", body="<connection><name>%s</name></connection>"
                                                                % ids[1])))[0]
        self.assertEqual(service.pending(), [])
        self.assertEqual((accepted, service.listed()), ("SUCCESS", ["Client ttyS78 Mirrored"]))
        self.assertEqual(reply_type(service.request(op("ACCEPT", body="<connection><name>%s</name>"
                                                                      "</connection>" % ids[1])))[0], "ERROR")

    def test_accept_creates_the_connection_at_once(self):
        service = self.start(2)
        port = free_port()
        service.send(thirds(mirror(port=port)), gap=0.2)
        service.wait_log("Incoming mirror connection request from 127.0.0.1 was accepted. New connection "
                         "will be created automatically")
        service.send(["<proto><operation type='MIRROR'><connection><type>SERVER</type>"])
        service.wait_log("Incorrect mirror connection request from 127.0.0.1")
        self.assertEqual(service.pending(), [])
        # The connection is made after the request was logged as accepted.
        self.assertTrue(wait_until(lambda: service.listed() == ["Server ttyS77 Mirrored"]),
                        "\n".join(service.log_lines()))
        # It serves on the port the request named.
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT):
            pass

    def test_decline_drops_every_request(self):
        service = self.start(3)
        service.send([mirror()])
        service.send(["not even xml"])
        service.wait_log("Incoming mirror connection request from 127.0.0.1 was declined", 2)
        self.assertEqual(service.pending(), [])
        self.assertEqual(service.listed(), [])

    def test_an_idle_sender_does_not_hold_the_listener(self):
        service = self.start(1)
        with socket.create_connection(("127.0.0.1", service.mirror_port), timeout=WAIT) as idle:
            service.send([mirror()])
            service.wait_log("New incoming mirror connection request from 127.0.0.1 ")
            self.assertEqual(len(service.pending()), 1)
            # The idle sender is still connected: the other one was served meanwhile.
            idle.setblocking(False)
            with self.assertRaises(BlockingIOError):
                idle.recv(1)

    def test_the_mirror_port_is_20560_unless_set(self):
        # As a user starts it. The fixed port is free here: each test has a network of its own.
        service = self.start(1, extra={"PVX_MIRROR_PORT": None})
        service.send([mirror()])
        service.wait_log("New incoming mirror connection request from 127.0.0.1 ")
        self.assertEqual(len(service.pending()), 1)

    def test_a_taken_mirror_port_is_logged_and_the_rest_works(self):
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("0.0.0.0", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            service = self.start(None, extra={"PVX_MIRROR_PORT": str(port)})
            service.wait_log("Unable to start listening to local TCP port %d, please, make sure it is "
                             "allowed in your firewall. Otherwise, creating mirror connections will not "
                             "work." % port)
            self.assertEqual(reply_type(service.request(op("GETLIST")))[0], "LIST")


if __name__ == "__main__":
    unittest.main()
