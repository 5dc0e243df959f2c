"""pvx_serv as a Telnet (RFC 2217) server on a pty, with pyserial's rfc2217 client as the peer:
the client's settings reach the pty, data passes byte-exact both ways under several packet modes,
and with dynamic control off the port keeps its settings. Then two services joined by Telnet: a
pyserial application on the client's virtual port reaches the server's pty. Then a Telnet client
against a peer that records what it gets: which settings travel on each connect and when the
pairing and dynamic flags change; and a server that must open its real port for a client."""
import os
import select
import signal
import socket
import sys
import tempfile
import termios
import time
import unittest

import serial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import (WAIT, Service, free_port, op, pty_port, read_exactly, recv_exactly,  # noqa: E402
                             reply_type, wait_until)
from telnet_peer import COM_PORT, RecordingServer, com_port, open_rfc2217  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

TELNET_SERVER = ('<connection><type>SERVER</type><name>tn</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>TELNET</type><dynamic enable="%d"/></protocol>'
                 '<port><name>ttyS77</name>%s</port></connection>')

# Bytes that look like Telnet commands, runs of 255 and a COM-port subnegotiation.
# A multiple of 7 bytes ending in 255, so every packet mode below sends all of it.
TRICKY = bytes([255, 255, 255, 0, 255, 250, 44, 1, 255, 240, 255, 251, 13, 10, 255]) * 28


class TelnetServer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.master, self.slave_path = pty_port(os.path.join(self.root, "dev"), "ttyS77")
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        os.close(self.master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def add(self, dynamic=1, sendmodes=""):
        port = free_port()
        reply = self.service.request(op("ADD", body=TELNET_SERVER % (port, dynamic, sendmodes)))
        self.assertEqual(reply_type(reply)[:2], ("SUCCESS", None), reply)
        return port

    def delete(self):
        reply = self.service.request(op("DELETE", body="<connection><name>tn</name></connection>"))
        self.assertEqual(reply_type(reply)[0], "SUCCESS")

    def open(self, port, **settings):
        return open_rfc2217(port, **settings)

    def pty_settings(self):
        fd = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def framing(self):
        """What the pty shows (a pty keeps 8 data bits and no parity whatever it is told)."""
        attrs = self.pty_settings()
        return {"speed": attrs[5], "two stop": bool(attrs[2] & termios.CSTOPB),
                "rtscts": bool(attrs[2] & termios.CRTSCTS)}

    def settings_text(self):
        """The settings in force as the service reports them."""
        status = self.service.status("tn")
        return None if status is None else status.find("port").get("settings")

    def test_settings_reach_the_port(self):
        port = self.add()
        # A pty keeps 8 data bits and no parity: a client asking for others is told so (pyserial
        # then refuses to open; tests/service/test_telnet_settings_order.py).
        client = self.open(port, baudrate=57600, stopbits=2)
        try:
            self.assertEqual(self.framing(), {"speed": termios.B57600, "two stop": True,
                                              "rtscts": False})
            self.assertEqual(self.settings_text(), "57600,N,8,2")
            client.baudrate = 115200
            client.rtscts = True
            self.assertTrue(wait_until(lambda: self.framing()["speed"] == termios.B115200
                                       and self.framing()["rtscts"]), self.framing())
            client.reset_input_buffer()  # answered: returns without a time-out
        finally:
            client.close()

    def test_settings_asked_for_before_the_port_opens_are_in_force_once_it_does(self):
        link = os.path.join(self.root, "dev", "ttyS77")
        os.rename(link, link + ".away")  # the port cannot open yet: the service keeps trying
        port = self.add()
        # pyserial refuses the connection unless each answer carries the value it asked for:
        # before the open, what the open will put in force as far as it is known.
        client = self.open(port, baudrate=57600, bytesize=7, parity="E", stopbits=2)
        try:
            self.assertFalse(self.settings_text())  # not open yet
            os.rename(link + ".away", link)
            # The pty keeps 8 data bits and no parity; the rest is in force.
            self.assertTrue(wait_until(lambda: self.settings_text() == "57600,N,8,2"),
                            self.settings_text())
            self.assertEqual(self.framing(), {"speed": termios.B57600, "two stop": True,
                                              "rtscts": False})
        finally:
            client.close()

    def test_without_dynamic_control_the_port_keeps_its_settings(self):
        port = self.add(dynamic=0)
        # The port opens in the background with the connection's settings: compare with those.
        self.assertTrue(wait_until(self.settings_text), "port not opened")
        before = self.pty_settings()
        client = self.open(port, baudrate=9600)
        try:
            with self.assertRaises(ValueError):  # the server answers with the rate in force
                client.baudrate = 115200
            self.assertEqual(self.pty_settings()[4:6], before[4:6])
            self.assertEqual(self.pty_settings()[2], before[2])
        finally:
            client.close()

    def test_data_is_byte_exact_both_ways(self):
        cases = [("at once", ""), ("blocks of 7", '<sendmode mode="3" param="7"/>'),
                 ("up to each 255", '<sendmode mode="4" param="255"/>')]
        for name, modes in cases:
            with self.subTest(name):
                port = self.add(sendmodes=modes)
                try:  # the next case's ADD needs the name free, whatever fails here
                    client = self.open(port, baudrate=115200)
                    try:
                        client.write(TRICKY)
                        self.assertEqual(read_exactly(self.master, len(TRICKY)), TRICKY)
                        os.write(self.master, TRICKY)
                        self.assertEqual(client.read(len(TRICKY)), TRICKY)
                    finally:
                        client.close()
                finally:
                    self.delete()

    def test_a_second_client_is_turned_away(self):
        port = self.add()
        first = self.open(port, baudrate=9600)
        try:
            import socket
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as second:
                self.assertEqual(second.recv(100), b"")  # closed without a word
            first.write(b"still served")
            self.assertEqual(read_exactly(self.master, 12), b"still served")
        finally:
            first.close()


TELNET_CLIENT = ('<connection><type>CLIENT</type><name>tc</name><network><host name="127.0.0.1" '
                 'port="%d"/></network><protocol><type>TELNET</type><reconnect enable="1" timeout="50"/>'
                 '</protocol><port><type>Virtual</type><name>COM5</name></port></connection>')


class TelnetPair(unittest.TestCase):
    """A Telnet server service on a pty and a Telnet client service on a virtual port."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        server_root = os.path.join(self.tmp.name, "server")
        client_root = os.path.join(self.tmp.name, "client")
        os.makedirs(client_root)
        self.master, self.slave_path = pty_port(os.path.join(server_root, "dev"), "ttyS77")
        self.services = [Service(server_root).start(), Service(client_root).start()]
        self.app_path = os.path.join(client_root, "vport", "COM5")

    def tearDown(self):
        results = [service.stop(signal.SIGTERM) for service in self.services]
        os.close(self.master)
        self.tmp.cleanup()
        for code, err in results:
            self.assertEqual(code, 0, err)

    def speed(self):
        fd = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[5]
        finally:
            os.close(fd)

    def test_application_reaches_the_remote_port(self):
        server, client = self.services
        port = free_port()
        for service, body in ((server, TELNET_SERVER % (port, 1, "")), (client, TELNET_CLIENT % port)):
            reply = service.request(op("ADD", body=body))
            self.assertEqual(reply_type(reply)[:2], ("SUCCESS", None), reply)
        self.assertTrue(wait_until(lambda: os.path.islink(self.app_path)), "no virtual port")
        app = serial.Serial(self.app_path, baudrate=9600, timeout=WAIT)
        try:
            self.assertTrue(wait_until(lambda: self.speed() == termios.B9600), self.speed())
            app.baudrate = 57600
            self.assertTrue(wait_until(lambda: self.speed() == termios.B57600), self.speed())
            app.write(TRICKY)
            self.assertEqual(read_exactly(self.master, len(TRICKY)), TRICKY)
            os.write(self.master, TRICKY)
            self.assertEqual(app.read(len(TRICKY)), TRICKY)
        finally:
            app.close()


CLIENT_TO_PEER = ('<connection><type>CLIENT</type><name>tc</name><network><host name="127.0.0.1" '
                  'port="%d"/></network><protocol><type>TELNET</type><reconnect enable="1" timeout="50"/>'
                  '<paired enable="%d"/><dynamic enable="%d"/></protocol><port>%s</port></connection>')
REAL_PORT = "<name>ttyS77</name>"
VIRTUAL_PORT = "<type>Virtual</type><name>COM5</name>"
# Codes a Telnet client sends for settings: baud rate, data size, parity, stop size.
SETTINGS_CODES = {1, 2, 3, 4}
# SET-CONTROL values that set flow control (the rest are lines, breaks and queries).
FLOW_VALUES = {1, 2, 3, 16}


def settings_sent(commands):
    """The settings among a client's COM-port messages, as (code, value) pairs."""
    return [(code, value) for code, value in commands
            if code in SETTINGS_CODES or (code == 5 and value and value[0] in FLOW_VALUES)]


class TelnetClientToRecorder(unittest.TestCase):
    """pvx_serv as a Telnet client of a peer that records every COM-port message it receives."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.master, self.slave_path = pty_port(os.path.join(self.root, "dev"), "ttyS77")
        self.service = Service(self.root).start()
        self.app_path = os.path.join(self.root, "vport", "COM5")
        self.peers = []
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        code, err = self.service.stop(signal.SIGTERM)
        for peer in self.peers:
            peer.close()
        os.close(self.master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def peer(self, signature=None):
        peer = RecordingServer(signature)
        self.peers.append(peer)
        return peer

    def request(self, kind, peer, paired=1, dynamic=1, port=REAL_PORT):
        attrs = ' applyto="tc"' if kind == "UPDATE" else ""
        reply = self.service.request(op(kind, attrs, CLIENT_TO_PEER % (peer.port, paired, dynamic, port)))
        self.assertEqual(reply_type(reply)[:2], ("SUCCESS", None), reply)

    def application(self, baudrate):
        """An application holding the virtual port at `baudrate`."""
        self.assertTrue(wait_until(lambda: os.path.islink(self.app_path)), "no virtual port")
        app = serial.Serial(self.app_path, baudrate=baudrate, timeout=WAIT)
        self.apps.append(app)
        # The service sees the application's settings a moment later.
        self.assertTrue(wait_until(lambda: self.port_settings().startswith("%d," % baudrate)),
                        self.port_settings())
        return app

    def port_settings(self):
        status = self.service.status("tc")
        return (status.find("port").get("settings") if status is not None else None) or ""

    def delete(self):
        """Deletes the client when it is there (and its application lets go of its port)."""
        for app in self.apps:
            app.close()
        self.apps.clear()
        self.service.request(op("DELETE", body="<connection><name>tc</name></connection>"))

    def settled(self, connection):
        self.assertTrue(connection.settle(), connection.events)
        return connection.commands()

    def pty_speed(self):
        fd = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[5]
        finally:
            os.close(fd)

    def test_settings_travel_on_a_reconnect_only_from_a_held_paired_virtual_port(self):
        baud_19200 = (1, bytes([0, 0, 0x4B, 0]))
        cases = [("real port", REAL_PORT, 1, False, False),
                 ("virtual port nobody holds", VIRTUAL_PORT, 1, False, False),
                 ("held virtual port, not paired", VIRTUAL_PORT, 0, True, False),
                 ("held virtual port, paired", VIRTUAL_PORT, 1, True, True)]
        for name, port, paired, held, expected in cases:
            with self.subTest(name):
                peer = self.peer()
                self.request("ADD", peer, paired=paired, port=port)
                try:
                    if held:
                        self.application(19200)
                    first = peer.connection(0)
                    self.settled(first)
                    first.close()  # the client reconnects after its reconnect wait
                    sent = settings_sent(self.settled(peer.connection(1)))
                    if expected:
                        self.assertIn(baud_19200, sent)
                        self.assertIn((2, bytes([8])), sent)
                    else:
                        self.assertEqual(sent, [])
                finally:
                    self.delete()

    def test_pairing_turned_on_sends_the_held_ports_settings_at_once(self):
        peer = self.peer()
        self.request("ADD", peer, paired=0, port=VIRTUAL_PORT)
        self.application(19200)
        connection = peer.connection(0)
        self.assertEqual(settings_sent(self.settled(connection)), [])
        self.request("UPDATE", peer, paired=1, port=VIRTUAL_PORT)
        sent = settings_sent(self.settled(connection))
        self.assertEqual(sent[:3], [(1, bytes([0, 0, 0x4B, 0])), (4, bytes([1])), (3, bytes([1]))], sent)
        self.assertFalse(connection.closed)  # on the same connection
        with peer.cond:
            self.assertEqual(len(peer.connections), 1)

    def test_dynamic_control_turned_on_renegotiates_with_a_peer_of_ours_only(self):
        rate_57600 = bytes([0, 0, 0xE1, 0])
        for name, signature in (("peer of ours", "Pontivar 6.0"), ("standard peer", None)):
            with self.subTest(name):
                peer = self.peer(signature)
                self.request("ADD", peer, dynamic=0)
                try:
                    connection = peer.connection(0)
                    self.settled(connection)
                    self.assertTrue(wait_until(self.port_settings))
                    before = self.pty_speed()
                    # The server tells its settings: with dynamic control off they change nothing.
                    connection.send(com_port(101, rate_57600))
                    self.settled(connection)
                    self.assertEqual(self.pty_speed(), before)

                    self.request("UPDATE", peer, dynamic=1)
                    if signature:
                        # The option goes off and on again; the server then tells its settings anew.
                        self.assertTrue(connection.wait(lambda c: c.enables == 2), connection.negotiations())
                        self.assertIn(("WONT", COM_PORT), connection.negotiations())
                        connection.send(com_port(101, rate_57600))
                        self.settled(connection)
                        self.assertTrue(wait_until(lambda: self.pty_speed() == termios.B57600), self.pty_speed())
                    else:
                        self.settled(connection)
                        self.assertNotIn(("WONT", COM_PORT), connection.negotiations())
                        self.assertEqual(connection.enables, 1)
                finally:
                    self.delete()


SERVER_OPENING_PORT = ('<connection><type>SERVER</type><name>tn</name><network><incomeport port="%d"/>'
                       '</network><protocol><type>TELNET</type><portopencondition enable="1"/></protocol>'
                       '<port><name>ttyS77</name></port></connection>')


class TelnetServerOpensItsPortForAClient(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()
        self.master = None

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        if self.master is not None:
            os.close(self.master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def connect(self, port):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                return sock
            except ConnectionRefusedError:  # listening starts a moment after the reply
                if time.monotonic() > deadline:
                    raise
                select.select([], [], [], 0.02)

    def test_a_port_that_cannot_be_opened_refuses_the_client(self):
        port = free_port()
        self.assertEqual(self.service.add(SERVER_OPENING_PORT % port), ("SUCCESS", None))
        with self.connect(port) as refused:
            self.assertEqual(refused.recv(100), b"")  # closed before any negotiation
        self.service.wait_log("tn: Error: cannot open/create port ttyS77")

        self.master, _ = pty_port(os.path.join(self.root, "dev"), "ttyS77")
        with self.connect(port) as served:
            self.assertEqual(recv_exactly(served, 3), bytes([255, 251, 0]))  # the offers begin
            lines = self.service.wait_log("tn: Port ttyS77 successfully opened")
            self.assertEqual(sum("cannot open/create port" in line for line in lines), 1, lines)
            served.sendall(b"through")
            self.assertEqual(read_exactly(self.master, 7), b"through")


if __name__ == "__main__":
    unittest.main()
