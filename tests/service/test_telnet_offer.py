"""The real pvx_serv as a Telnet server offers binary mode and the COM-port option once per
connection (RFC 1143: no request for a mode already in force), also to a client whose own requests
arrive before the server has begun: a peer that sends them with its first bytes, and pyserial's
RFC 2217 client connecting again and again, each recorded as it receives."""
import os
import select
import signal
import socket
import sys
import tempfile
import time
import unittest
from collections import Counter
from unittest import mock

import serial
import serial.rfc2217

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
NAMES = {WILL: "WILL", WONT: "WONT", DO: "DO", DONT: "DONT"}
OFFER = Counter({("WILL", 0): 1, ("DO", 0): 1, ("WILL", 44): 1, ("DO", 44): 1})
CONNECTIONS = 30  # the race this shows came in about 1 of 10 connections
PYSERIAL_CONNECTIONS = 15  # each open takes pyserial a few of its 50 ms polls

SERVER = ('<connection><type>SERVER</type><name>tn</name><network><incomeport port="%d"/></network>'
          '<protocol><type>TELNET</type></protocol><port><name>ttyS77</name></port></connection>')


def parse(stream):
    """The negotiations in what a server sent, as (name, option), and its signature answers."""
    negotiations, signatures = [], 0
    i = 0
    while i + 1 < len(stream):
        if stream[i] != IAC:
            i += 1
        elif stream[i + 1] in NAMES and i + 2 < len(stream):
            negotiations.append((NAMES[stream[i + 1]], stream[i + 2]))
            i += 3
        elif stream[i + 1] == SB:
            end = stream.find(bytes([IAC, SE]), i + 2)
            if end < 0:
                break
            if stream[i + 2:i + 4] == bytes([44, 100]) and end > i + 4:
                signatures += 1
            i = end + 2
        else:
            i += 2
    return negotiations, signatures


class Recorded:
    """A socket whose received bytes are kept, standing in for pyserial's own."""

    def __init__(self, sock, streams):
        self._sock = sock
        self._stream = bytearray()
        streams.append(self._stream)

    def recv(self, size, *flags):
        data = self._sock.recv(size, *flags)
        self._stream.extend(data)
        return data

    def __getattr__(self, name):
        return getattr(self._sock, name)


class OneOfferPerConnection(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.master, _ = pty_port(os.path.join(root, "dev"), "ttyS77")
        self.service = LoggedService(root).start()
        self.port = free_port()
        self.assertEqual(self.service.add(SERVER % self.port), ("SUCCESS", None))

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        os.close(self.master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def idle(self):
        """The server has let go of its client (it serves one at a time)."""
        def no_client():
            status = self.service.status("tn")
            return status is not None and status.find("serverstate").get("activeconns") == "0"
        self.assertTrue(wait_until(no_client), "the last client stayed")

    def connect(self):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                return socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
            except ConnectionRefusedError:  # listening starts a moment after the reply
                if time.monotonic() > deadline:
                    raise
                select.select([], [], [], 0.02)

    def asked_first(self):
        """A client that asks for both options in its first bytes, then for the server's signature
        twice, one round trip after the other: once the second answer came, the server's start is
        long over. What the server sent."""
        query = bytes([IAC, SB, 44, 0, IAC, SE])
        with self.connect() as sock:
            sock.sendall(bytes([IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 44, IAC, DO, 44]) + query)
            stream = b""
            asked = 1
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                answers = parse(stream)[1]
                if answers == 2:
                    break
                if answers == asked:
                    sock.sendall(query)
                    asked += 1
                chunk = sock.recv(4096)
                if not chunk:
                    break
                stream += chunk
        return stream

    def test_a_client_whose_requests_come_first_hears_each_offer_once(self):
        for n in range(CONNECTIONS):
            with self.subTest(connection=n):
                stream = self.asked_first()
                negotiations, answers = parse(stream)
                self.assertEqual(answers, 2, stream)
                self.assertEqual(Counter(negotiations), OFFER, negotiations)
            self.idle()

    def test_pyserial_connecting_again_and_again_hears_each_offer_once(self):
        streams = []
        create = socket.create_connection
        with mock.patch.object(serial.rfc2217.socket, "create_connection",
                               lambda *a, **k: Recorded(create(*a, **k), streams)):
            for n in range(PYSERIAL_CONNECTIONS):
                with self.subTest(connection=n):
                    client = serial.serial_for_url("rfc2217://127.0.0.1:%d" % self.port,
                                                   baudrate=9600, timeout=WAIT)
                    try:
                        client.reset_input_buffer()  # one more round trip
                    finally:
                        client.close()
                    negotiations = Counter(parse(bytes(streams[-1]))[0])
                    repeated = [n for n, count in negotiations.items() if count > 1]
                    self.assertEqual(repeated, [], negotiations)
                    self.assertEqual(negotiations & OFFER, OFFER, negotiations)
                self.idle()


if __name__ == "__main__":
    unittest.main()
