"""The port buffer of the real pvx_serv keeps the device's bytes that a peer did not take for the
next one, whole and in order, with a device that writes numbered, checked records at full speed:
a Telnet or raw server whose silent client is dropped for the send patience hands what was queued
for it to the next client; a raw or Telnet client connection that opens its port only while its
host is connected keeps, when the host leaves, what its port had read and its socket had queued,
for the host's next connection; and an UPDATE that changes only the buffer's size keeps what the
buffer holds, for a server's next client and a client connection's host alike, and, for a server,
what its port had read and not handed on while a client held it back; and such a client
connection whose host reads at full speed and leaves by FIN or RST and comes back loses no byte
but those the reset threw away in the kernels."""
import fcntl
import os
import pty
import socket
import struct
import sys
import termios
import tempfile
import tty
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from record_stream import Device, Reader, holes, spans, stream, wait_for  # noqa: E402
from service_process import WAIT, free_port, listening, op, reply_type  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

MIB = 1 << 20
BUFFER = '<buffer enable="1" max="%d"/>'
SERVER = ('<connection><type>SERVER</type><name>srv</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type></protocol><port><name>ttyS60</name>%s</port></connection>')
CLIENT = ('<connection><type>CLIENT</type><name>cli</name><network><host name="127.0.0.1" port="%d"/>'
          '</network><protocol><type>%s</type><reconnect enable="1" timeout="100"/>'
          '<portopencondition enable="%d"/></protocol><port><name>ttyS60</name>%s</port></connection>')
PATIENCE_MS = 1000


def unread(sock):
    """Bytes the kernel received for sock that the program has not read."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, struct.pack("i", 0)))[0]


def send_queue(local_port, remote_port):
    """Bytes the kernel holds to send (sent and not acknowledged, or not sent yet) on the TCP
    socket 127.0.0.1:local_port -> 127.0.0.1:remote_port (/proc/net/tcp's tx_queue)."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if (int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16)) == (local_port, remote_port):
                return int(fields[4].split(":")[0], 16)
    raise AssertionError("no socket %d -> %d" % (local_port, remote_port))


class KeptForTheNextPeer(unittest.TestCase):
    def start_service(self, extra=None):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.service = LoggedService(tmp.name, extra=extra).start()
        self.addCleanup(self.service.stop)
        # The test holds the slave too, as a device's line stays when the service closes the port:
        # what the device writes meanwhile waits in the tty for the next open.
        dev = os.path.join(tmp.name, "dev")
        os.makedirs(dev)
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, slave)
        os.symlink(os.ttyname(slave), os.path.join(dev, "ttyS60"))

    def device(self, total):
        device = Device(self.master, total)
        self.addCleanup(device.stop.set)
        return device

    def stat(self, name, attribute):
        status = self.service.status(name)
        stat = None if status is None else status.find("stat")
        return -1 if stat is None else int(stat.get(attribute))

    def host(self, port=0, receive_buffer=None):
        """A listening socket on 127.0.0.1 for a client connection to connect to."""
        host = socket.socket()
        host.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer:
            host.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        host.bind(("127.0.0.1", port))
        host.listen(1)
        host.settimeout(WAIT)
        self.addCleanup(host.close)
        return host

    def connect(self, port, telnet, receive_buffer=None):
        sock = socket.socket()
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.connect(("127.0.0.1", port))
        self.addCleanup(sock.close)
        return Reader(sock, telnet)

    def test_a_server_hands_what_it_queued_for_a_dropped_silent_client_to_the_next(self):
        total = 8 * MIB  # more than a silent client's kernel buffers hold
        for kind in ("TELNET", "RAW"):
            with self.subTest(kind=kind):
                self.start_service({"PVX_SEND_PATIENCE_MS": str(PATIENCE_MS)})
                port = free_port()
                self.assertEqual(self.service.add(SERVER % (port, kind, BUFFER % (16 * MIB))),
                                 ("SUCCESS", None))
                self.assertTrue(wait_for(lambda: listening(port), WAIT))
                first = self.connect(port, kind == "TELNET", receive_buffer=16 * 1024)
                device = self.device(total)
                device.start()
                self.assertTrue(wait_for(lambda: len(first.got) >= 100 * 1024, WAIT))
                first.reading.clear()  # silent from now on
                self.service.wait_log("took no data for %d ms" % PATIENCE_MS)
                # The dropped client still gets what its kernel held, then the end.
                first.reading.set()
                self.assertTrue(first.ended.wait(WAIT))
                second = self.connect(port, kind == "TELNET")
                self.assertTrue(wait_for(lambda: device.written == total, 3 * WAIT))
                got_all = wait_for(lambda: len(first.got) + len(second.got) >= total, WAIT)
                self.assertEqual(holes([first.got, second.got], b"D"), [])
                self.assertTrue(got_all, "%d of %d bytes came" % (len(first.got) + len(second.got), total))
                self.assertEqual(bytes(second.got[-20:]), stream(b"D", total - 20, total))
                self.doCleanups()

    def test_a_client_connection_under_the_port_open_condition_keeps_what_it_held_when_its_host_left(self):
        total = 16 * MIB  # more than the kernel's buffers for the host hold
        for kind in ("RAW", "TELNET"):
            with self.subTest(kind=kind):
                self.start_service()
                host = self.host(receive_buffer=16 * 1024)
                connection = CLIENT % (host.getsockname()[1], kind, 1, BUFFER % (32 * MIB))
                self.assertEqual(self.service.add(connection), ("SUCCESS", None))
                device = self.device(total)
                device.start()
                sessions = []
                for _ in range(3):
                    reader = Reader(host.accept()[0], kind == "TELNET")
                    self.addCleanup(reader.sock.close)
                    self.assertTrue(wait_for(lambda: len(reader.got) >= 64 * 1024, WAIT))
                    # Silent until everything is full back to the device: the port holds what it
                    # read and the host's socket what it queued.
                    reader.reading.clear()
                    device.blocked.clear()
                    self.assertTrue(device.blocked.wait(WAIT))
                    self.assertTrue(reader.leave(WAIT))
                    sessions.append(reader.got)
                last = Reader(host.accept()[0], kind == "TELNET")
                self.addCleanup(last.sock.close)
                sessions.append(last.got)
                self.assertTrue(wait_for(lambda: device.written == total, 3 * WAIT))
                wait_for(lambda: bytes(last.got[-20:]) == stream(b"D", total - 20, total), WAIT)
                self.assertEqual(holes(sessions, b"D"), [])
                self.assertEqual(bytes(last.got[-20:]), stream(b"D", total - 20, total))
                self.doCleanups()

    def test_a_client_connection_under_the_port_open_condition_loses_nothing_when_its_host_leaves_by_fin_or_rst(self):
        total = 24 * MIB
        leaves = ("FIN", "RST", "FIN", "RST", "FIN")
        for kind in ("RAW", "TELNET"):
            with self.subTest(kind=kind):
                self.start_service()
                host = self.host()
                connection = CLIENT % (host.getsockname()[1], kind, 1, BUFFER % (32 * MIB))
                self.assertEqual(self.service.add(connection), ("SUCCESS", None))
                device = self.device(total)
                device.start()
                sessions = []
                thrown = []  # per session: what a reset threw away in the kernels
                for leave in leaves:
                    sock = host.accept()[0]
                    self.addCleanup(sock.close)
                    reader = Reader(sock, kind == "TELNET")
                    self.assertTrue(wait_for(lambda: len(reader.got) >= 512 * 1024, WAIT))
                    if leave == "FIN":  # at full speed
                        self.assertTrue(reader.leave(WAIT))
                        thrown.append(0)
                    else:
                        # Silent until everything is full back to the device, so that nothing
                        # moves: then the reset throws away exactly what the host's kernel had
                        # not handed to it and what the service's kernel still held to send.
                        reader.reading.clear()
                        device.blocked.clear()
                        self.assertTrue(device.blocked.wait(WAIT))
                        service_port = sock.getpeername()[1]
                        thrown.append(unread(sock) + send_queue(service_port, host.getsockname()[1]))
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        sock.close()  # the reader, held, reads no more
                    sessions.append(reader.got)
                last = Reader(host.accept()[0], kind == "TELNET")
                self.addCleanup(last.sock.close)
                sessions.append(last.got)
                thrown.append(0)
                self.assertTrue(wait_for(lambda: device.written == total, 3 * WAIT))
                wait_for(lambda: bytes(last.got[-20:]) == stream(b"D", total - 20, total), WAIT)
                # Each session a whole stretch of the stream, each beginning where the one before
                # ended, but for what a reset threw away (a Telnet peer's kernels also held the
                # commands the service sent, which are no part of the stream).
                end = 0
                for k, got in enumerate(sessions):
                    runs = spans(bytes(got), b"D")
                    self.assertEqual(len(runs), 1, "session %d (%s): %s" % (k, (leaves + ("last",))[k], runs[:4]))
                    self.assertEqual(runs[0][1] - runs[0][0], len(got))
                    gap = runs[0][0] - end
                    if k > 0 and leaves[k - 1] == "RST" and kind == "TELNET":
                        self.assertTrue(0 <= gap <= thrown[k - 1], "session %d: gap %d, thrown %d" % (k, gap, thrown[k - 1]))
                    else:
                        self.assertEqual(gap, thrown[k - 1] if k > 0 else 0, "session %d" % k)
                    end = runs[0][1]
                self.assertEqual(end, total)
                self.assertFalse([line for line in self.service.log_lines() if "dropped" in line])
                self.doCleanups()

    def test_an_update_of_the_buffer_size_keeps_what_the_buffer_holds(self):
        total = 200 * 1024
        for kind in ("SERVER", "CLIENT"):
            with self.subTest(kind=kind):
                self.start_service()
                port = free_port()
                if kind == "SERVER":
                    connection = lambda size: SERVER % (port, "RAW", BUFFER % size)  # noqa: E731
                    name = "srv"
                else:
                    connection = lambda size: CLIENT % (port, "RAW", 0, BUFFER % size)  # noqa: E731
                    name = "cli"
                self.assertEqual(self.service.add(connection(4 * MIB)), ("SUCCESS", None))
                device = self.device(total)
                device.start()
                # Nobody takes them: they wait in the port buffer.
                self.assertTrue(wait_for(lambda: self.stat(name, "sent") == total, WAIT))
                reply = self.service.request(op("UPDATE", ' applyto="%s"' % name, connection(2 * MIB)))
                self.assertEqual(reply_type(reply)[:2], ("SUCCESS", None))
                if kind == "SERVER":
                    self.assertTrue(wait_for(lambda: listening(port), WAIT))
                    peer = self.connect(port, False)
                else:
                    peer = Reader(self.host(port).accept()[0])
                    self.addCleanup(peer.sock.close)
                wait_for(lambda: len(peer.got) >= total, WAIT)
                self.assertEqual(bytes(peer.got), stream(b"D", 0, total))
                self.doCleanups()

    def test_an_update_while_a_client_holds_the_port_back_keeps_what_the_port_had_read(self):
        # The client takes nothing: its queues fill, then the port's own read-ahead, then the tty.
        # The UPDATE replaces the connection; the next client gets the stream without a hole.
        total = 4 * MIB
        self.start_service()
        port = free_port()
        connection = lambda size: SERVER % (port, "RAW", BUFFER % size)  # noqa: E731
        self.assertEqual(self.service.add(connection(16 * MIB)), ("SUCCESS", None))
        self.assertTrue(wait_for(lambda: listening(port), WAIT))
        first = self.connect(port, False, receive_buffer=16 * 1024)
        first.reading.clear()
        device = self.device(total)
        device.start()
        self.assertTrue(device.blocked.wait(WAIT), "the device was never held back")
        self.assertTrue(wait_for(lambda: device.blocked.is_set() and self.stat("srv", "sent") > 0, WAIT))
        reply = self.service.request(op("UPDATE", ' applyto="srv"', connection(8 * MIB)))
        self.assertEqual(reply_type(reply)[:2], ("SUCCESS", None))
        first.reading.set()
        self.assertTrue(first.ended.wait(WAIT))
        self.assertTrue(wait_for(lambda: listening(port), WAIT))
        second = self.connect(port, False)
        self.assertTrue(wait_for(lambda: device.written == total, WAIT))
        got_all = wait_for(lambda: len(first.got) + len(second.got) >= total, WAIT)
        self.assertEqual(holes([first.got, second.got], b"D"), [])
        self.assertTrue(got_all, "%d of %d bytes came" % (len(first.got) + len(second.got), total))


if __name__ == "__main__":
    unittest.main()
