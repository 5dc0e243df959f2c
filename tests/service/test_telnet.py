"""pvx_serv as a Telnet (RFC 2217) server on a pty, with pyserial's rfc2217 client as the peer:
the client's settings reach the pty, data passes byte-exact both ways under several packet modes,
and with dynamic control off the port keeps its settings. Then two services joined by Telnet: a
pyserial application on the client's virtual port reaches the server's pty."""
import os
import select
import signal
import tempfile
import termios
import time
import unittest

import serial

from service_process import WAIT, Service, free_port, op, pty_port, read_exactly, reply_type, wait_until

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
        # The service listens a moment after the reply; pyserial's open fails while it does not.
        deadline = time.monotonic() + WAIT
        while True:
            try:
                return serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, timeout=WAIT, **settings)
            except serial.SerialException:
                if time.monotonic() > deadline:
                    raise
                select.select([], [], [], 0.02)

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
        client = self.open(port, baudrate=57600, bytesize=7, parity="E", stopbits=2)
        try:
            self.assertEqual(self.framing(), {"speed": termios.B57600, "two stop": True,
                                              "rtscts": False})
            self.assertEqual(self.settings_text(), "57600,E,7,2")
            client.baudrate = 115200
            client.rtscts = True
            self.assertTrue(wait_until(lambda: self.framing()["speed"] == termios.B115200
                                       and self.framing()["rtscts"]), self.framing())
            client.reset_input_buffer()  # answered: returns without a time-out
        finally:
            client.close()

    def test_without_dynamic_control_the_port_keeps_its_settings(self):
        port = self.add(dynamic=0)
        client = self.open(port, baudrate=9600)
        try:
            # The settings the service gave the port (a fresh pty shows 38400 until then).
            self.assertTrue(wait_until(lambda: self.pty_settings()[4:6] == [termios.B9600] * 2),
                            self.pty_settings())
            before = self.pty_settings()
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
                client = self.open(port, baudrate=115200)
                try:
                    client.write(TRICKY)
                    self.assertEqual(read_exactly(self.master, len(TRICKY)), TRICKY)
                    os.write(self.master, TRICKY)
                    self.assertEqual(client.read(len(TRICKY)), TRICKY)
                finally:
                    client.close()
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


if __name__ == "__main__":
    unittest.main()
