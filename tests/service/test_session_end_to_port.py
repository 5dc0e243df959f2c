"""What network sessions sent to a port, through the real pvx_serv on a pty whose test side is the
device, at the transitions around a session: the last client of a server that opens its port only
while a client is connected sends 256 KiB, half-closes and reads to EOF, and every byte reaches the
device before the port closes (raw and Telnet, and the same for the host of a client connection);
a session whose bytes the device's XOFF holds ends, and the next session's flow control going off
does not let them reach the device: they are thrown away with one log line (servers and client
connections); an UPDATE that replaces the connection delivers what the old one had read
from its client, as a stop of the service does."""
import os
import random
import select
import signal
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import (WAIT, PtyDeviceReader as Device, connect, free_port, op,  # noqa: E402
                             pty_port, reply_type, wait_until)
from telnet_peer import RecordingServer, com_port, open_rfc2217  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
XON, XOFF = b"\x11", b"\x13"
SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type>%s</protocol><port><name>%s</name></port></connection>')
CONDITION = '<portopencondition enable="1"/>'
CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
          '</network><protocol><type>%s</type><reconnect enable="%d" timeout="100"/>%s</protocol>'
          '<port><name>%s</name>%s</port></connection>')
# SET-CONTROL as a server of ours tells it (a client takes it from such a server): XON/XOFF flow
# control on, and no flow control.
SET_XONXOFF, SET_NO_FLOW = com_port(105, bytes([2])), com_port(105, bytes([1]))
DROPPED = "were dropped: the device did not take them after their session ended"


def telnet_safe(data):
    """Bytes a Telnet peer sends as they are: no IAC, no CR."""
    return bytes(b for b in data if b not in (0xFF, 0x0D))


class SessionEndToPort(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def pty(self, name):
        master, _ = pty_port(os.path.join(self.root, "dev"), name)
        self.addCleanup(os.close, master)
        return master

    def status(self, name):
        status = self.service.status(name)
        return None if status is None else status

    def from_client(self, name):
        """What the service has read from the connection's client so far (0 before it is listed)."""
        host = self.status(name).find("remotehost")
        return 0 if host is None else int(host.get("recv"))

    def test_the_last_clients_bytes_reach_the_device_before_the_port_closes(self):
        for kind in ("RAW", "TELNET"):
            with self.subTest(kind=kind):
                name = "ttyS8%d" % (kind == "TELNET")
                master = self.pty(name)
                tcp = free_port()
                self.assertEqual(self.service.add(SERVER % (kind.lower(), tcp, kind, CONDITION, name)),
                                 ("SUCCESS", None))
                # A device about 2 MB/s: the service holds most of what the client sends when it
                # half-closes.
                device = Device(master, block=16 * KIB, gap=0.008)
                device.start()
                self.addCleanup(device.stop)
                data = telnet_safe(random.Random(66).randbytes(300 * KIB))[:256 * KIB]
                client = connect(tcp)
                client.sendall(data)
                client.shutdown(socket.SHUT_WR)
                while client.recv(64 * KIB):  # to EOF: the service has closed the client
                    pass
                client.close()
                self.assertTrue(wait_until(lambda: len(device.bytes()) >= len(data), WAIT),
                                "%d of %d bytes reached the device" % (len(device.bytes()), len(data)))
                got = device.bytes()
                self.assertEqual(len(got), len(data))
                self.assertEqual(got, data)
                self.assertFalse([line for line in self.service.log_lines() if DROPPED in line])

    def test_the_port_closes_once_the_last_clients_bytes_and_the_change_behind_them_went(self):
        # A Telnet server that opens its port only while a client is connected: the last client's
        # settings change waits behind its bytes, which the device takes a moment later; the port
        # closes as soon as both went, well before the drain's bound (30 s), and a new client is
        # served at once.
        master = self.pty("ttyS86")
        tcp = free_port()
        self.assertEqual(self.service.add(SERVER % ("tn", tcp, "TELNET", CONDITION, "ttyS86")), ("SUCCESS", None))
        client = connect(tcp)
        self.assertTrue(wait_until(lambda: self.status("tn").find("port").get("state") == "2"))
        data = telnet_safe(random.Random(86).randbytes(160 * KIB))[:128 * KIB]
        set_baudrate = bytes([255, 250, 44, 1, 0, 0, 0x4B, 0, 255, 240])  # 19200, behind the bytes
        client.sendall(data + set_baudrate)
        client.shutdown(socket.SHUT_WR)
        while client.recv(64 * KIB):  # to EOF: the service has closed the client
            pass
        client.close()
        device = Device(master)  # the device reads from now on
        device.start()
        self.addCleanup(device.stop)
        self.assertTrue(wait_until(lambda: len(device.bytes()) >= len(data)))
        self.assertEqual(device.bytes(), data)
        self.assertTrue(wait_until(lambda: any("Port ttyS86 was closed" in line for line in self.service.log_lines()),
                                   10), "the port did not close within 10 s of its last bytes")
        self.assertFalse([line for line in self.service.log_lines() if DROPPED in line])

    def test_an_ended_sessions_held_bytes_never_reach_the_device_in_a_later_session(self):
        # What the next session does: turns XON/XOFF off (the hold goes), or purges the transmit
        # buffer (the hold stays, and the device sends XON later).
        for index, how in enumerate(("flow off", "purge")):
            with self.subTest(how=how):
                self.next_session_after_held_bytes(index, how)

    def next_session_after_held_bytes(self, index, how):
        master = self.pty("ttyS82%d" % index)
        tcp = free_port()
        name = "srv%d" % index
        self.assertEqual(self.service.add(SERVER % (name, tcp, "TELNET", "", "ttyS82%d" % index)),
                         ("SUCCESS", None))
        first = open_rfc2217(tcp, baudrate=9600, xonxoff=True)
        self.assertTrue(wait_until(lambda: (self.status(name).find("port").get("settings") or "").endswith(",X")))
        # The device stops the port's output; the byte behind the XOFF reaches the client once the
        # tty has taken the XOFF.
        os.write(master, XOFF + b"!")
        self.assertEqual(first.read(1), b"!")
        held = b"h" * 2800
        first.write(held)
        self.assertEqual(select.select([master], [], [], 0.3)[0], [], "the XOFF did not hold the bytes")
        first.close()
        self.service.wait_log("%s: Connection with 127.0.0.1:" % name)
        self.assertTrue(wait_until(lambda: "%s: Connection with 127.0.0.1" % name in " ".join(
            line for line in self.service.log_lines() if "lost" in line)))
        second = open_rfc2217(tcp, baudrate=9600, xonxoff=how == "purge")
        self.addCleanup(second.close)
        if how == "purge":
            second.reset_output_buffer()
            self.service.wait_log("%s: 2800 bytes for port" % name)
            os.write(master, XON)
        second.write(b"after")
        got = bytearray()
        deadline = time.monotonic() + WAIT
        while len(got) < 5 and select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
            got += os.read(master, 8 * KIB)
        self.assertEqual(bytes(got[:5]), b"after",
                         "%d bytes of the ended session reached the device first" % got.count(b"h"))
        lines = [line for line in self.service.wait_log(DROPPED) if DROPPED in line and name + ":" in line]
        self.assertEqual([line.split(": ")[1].split()[0] for line in lines], ["2800"])
        self.assertEqual(select.select([master], [], [], 0.2)[0], [], "bytes came after the session's own")

    def test_an_ended_sessions_held_bytes_stay_off_the_device_when_an_update_turns_xon_xoff_off(self):
        """The same through a raw server, whose flow control is the connection's COM settings."""
        master = self.pty("ttyS85")
        tcp = free_port()
        raw = ('<connection><type>SERVER</type><name>raw</name><port><name>ttyS85</name>'
               '<settings>%s</settings></port><network><incomeport port="%d"/></network>'
               '<protocol><type>RAW</type></protocol></connection>')
        self.assertEqual(self.service.add(raw % ("9600,N,8,1,X", tcp)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: (self.status("raw").find("port").get("settings") or "").endswith(",X")))
        first = connect(tcp)
        self.assertTrue(wait_until(lambda: self.status("raw").find("serverstate").get("activeconns") == "1"))
        # The device's XOFF stops the port's output once the tty has taken it: a byte the device
        # sends after it reaches the client then.
        os.write(master, XOFF + b"!")
        self.assertEqual(first.recv(1), b"!")
        first.sendall(b"h" * 2800)
        self.assertTrue(wait_until(lambda: self.from_client("raw") >= 2800))
        self.assertEqual(select.select([master], [], [], 0.3)[0], [], "the XOFF did not hold the bytes")
        first.close()
        self.service.wait_log("lost")
        kind, _, _ = reply_type(self.service.request(
            op("UPDATE", ' applyto="raw"', raw % ("9600,N,8,1", tcp))))
        self.assertEqual(kind, "SUCCESS")
        second = connect(tcp)
        self.addCleanup(second.close)
        second.sendall(b"after")
        got = bytearray()
        deadline = time.monotonic() + WAIT
        while b"after" not in got and select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
            got += os.read(master, 8 * KIB)
        self.assertEqual(bytes(got), b"after",
                         "%d bytes of the ended session reached the device" % got.count(b"h"))
        lines = self.service.wait_log(DROPPED)
        self.assertEqual([line for line in lines if DROPPED in line][0].split(": ")[1].split()[0], "2800")

    def host(self):
        """A listening socket on 127.0.0.1 for a client connection to connect to."""
        host = socket.socket()
        host.bind(("127.0.0.1", 0))
        host.listen(2)
        host.settimeout(WAIT)
        self.addCleanup(host.close)
        return host

    def device_reads(self, master, want):
        """What the device reads until `want` is among it, or nothing more comes within WAIT."""
        got = bytearray()
        deadline = time.monotonic() + WAIT
        while want not in got and select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
            got += os.read(master, 8 * KIB)
        return bytes(got)

    def test_the_last_hosts_bytes_reach_the_device_before_the_port_closes(self):
        for kind in ("RAW", "TELNET"):
            with self.subTest(kind=kind):
                name = "ttyS9%d" % (kind == "TELNET")
                master = self.pty(name)
                host = self.host()
                connection = CLIENT % (kind.lower(), host.getsockname()[1], kind, 0, CONDITION, name, "")
                self.assertEqual(self.service.add(connection), ("SUCCESS", None))
                # A device about 2 MB/s: the service holds most of what the host sends when it
                # half-closes.
                device = Device(master, block=16 * KIB, gap=0.008)
                device.start()
                self.addCleanup(device.stop)
                data = telnet_safe(random.Random(67).randbytes(300 * KIB))[:256 * KIB]
                peer, _ = host.accept()
                peer.sendall(data)
                peer.shutdown(socket.SHUT_WR)
                while peer.recv(64 * KIB):  # to EOF: the service has closed its end
                    pass
                peer.close()
                self.assertTrue(wait_until(lambda: len(device.bytes()) >= len(data), WAIT),
                                "%d of %d bytes reached the device" % (len(device.bytes()), len(data)))
                self.assertEqual(device.bytes(), data)
                self.assertFalse([line for line in self.service.log_lines() if DROPPED in line])

    def test_a_hosts_held_bytes_never_reach_the_device_after_it_came_back(self):
        """A client connection's host whose bytes the device's XOFF holds leaves and comes back;
        the flow control goes off in its next session: by the host's own SET-CONTROL (Telnet, a
        server of ours) or by an UPDATE of the connection's COM settings (raw)."""
        for kind in ("RAW", "TELNET"):
            with self.subTest(kind=kind):
                name = "ttyS9%d" % (2 + (kind == "TELNET"))
                conn = "held" + kind.lower()
                master = self.pty(name)
                if kind == "RAW":
                    host = self.host()
                    port = host.getsockname()[1]
                    body = lambda settings: CLIENT % (conn, port, kind, 1, "", name,  # noqa: E731
                                                      "<settings>%s</settings>" % settings)
                    self.assertEqual(self.service.add(body("9600,N,8,1,X")), ("SUCCESS", None))
                    first = host.accept()[0]
                    self.addCleanup(first.close)
                else:
                    server = RecordingServer(signature="Pontivar 6.0")
                    self.addCleanup(server.close)
                    self.assertEqual(self.service.add(CLIENT % (conn, server.port, kind, 1,
                                                                '<dynamic enable="1"/>', name, "")),
                                     ("SUCCESS", None))
                    first = server.connection(0)
                    self.assertTrue(first.settle(), first.events)
                    first.send(SET_XONXOFF)
                self.assertTrue(wait_until(lambda: (self.status(conn).find("port").get("settings") or "").endswith(",X")))
                # The device stops the port's output once the tty has taken the XOFF: the byte it
                # sends behind it reaches the host then.
                os.write(master, XOFF + b"!")
                if kind == "RAW":
                    self.assertEqual(first.recv(1), b"!")
                else:
                    self.assertTrue(first.wait(lambda c: b"!" in c.data))
                before = self.from_client(conn)
                (first.sendall if kind == "RAW" else first.send)(b"h" * 2800)
                self.assertTrue(wait_until(lambda: self.from_client(conn) >= before + 2800))
                self.assertEqual(select.select([master], [], [], 0.3)[0], [], "the XOFF did not hold the bytes")
                first.close()
                self.service.wait_log("%s: Connection with 127.0.0.1" % conn)
                if kind == "RAW":
                    second = host.accept()[0]
                    self.addCleanup(second.close)
                    reply = self.service.request(op("UPDATE", ' applyto="%s"' % conn, body("9600,N,8,1")))
                    self.assertEqual(reply_type(reply)[0], "SUCCESS")
                    second.sendall(b"after")
                else:
                    second = server.connection(1)
                    self.assertTrue(second.settle(), second.events)
                    second.send(SET_NO_FLOW)
                    self.assertTrue(wait_until(lambda: not (self.status(conn).find("port").get("settings") or ",X").endswith(",X")))
                    second.send(b"after")
                got = self.device_reads(master, b"after")
                self.assertEqual(got, b"after", "%d bytes of the ended session reached the device" % got.count(b"h"))
                self.service.wait_log("%s: 2800 bytes for port %s %s" % (conn, name, DROPPED))
                reply = self.service.request(op("DELETE", "", "<connection><name>%s</name></connection>" % conn))
                self.assertEqual(reply_type(reply)[0], "SUCCESS")

    def test_an_update_or_a_delete_delivers_what_the_connection_had_read(self):
        for request in ("UPDATE", "DELETE"):
            with self.subTest(request=request):
                name = "ttyS8%d" % (3 + (request == "DELETE"))
                conn = request.lower()
                master = self.pty(name)
                tcp = free_port()
                self.assertEqual(self.service.add(SERVER % (conn, tcp, "RAW", "", name)), ("SUCCESS", None))
                self.assertTrue(wait_until(lambda: self.status(conn).find("port").get("settings")))
                client = connect(tcp)
                # Read by the service, held by a device that has not read yet: in the port's write
                # queue.
                data = random.Random(5).randbytes(200 * KIB)
                client.sendall(data)
                self.assertTrue(
                    wait_until(lambda: self.from_client(conn) >= len(data)),
                    "the service did not read what the client sent")
                device = Device(master, block=16 * KIB, gap=0.008)
                device.start()
                self.addCleanup(device.stop)
                if request == "UPDATE":
                    body = SERVER % (conn, free_port(), "RAW", "", name)
                    reply = self.service.request(op("UPDATE", ' applyto="%s"' % conn, body))
                else:
                    reply = self.service.request(op("DELETE", "", "<connection><name>%s</name></connection>" % conn))
                self.assertEqual(reply_type(reply)[0], "SUCCESS")
                client.close()
                self.assertTrue(wait_until(lambda: len(device.bytes()) >= len(data), 5),
                                "%d of %d bytes reached the device" % (len(device.bytes()), len(data)))
                self.assertEqual(device.bytes(), data)
                if request == "UPDATE":
                    reply = self.service.request(op("DELETE", "", "<connection><name>%s</name></connection>" % conn))
                    self.assertEqual(reply_type(reply)[0], "SUCCESS")

if __name__ == "__main__":
    unittest.main()
