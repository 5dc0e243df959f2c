"""A Telnet peer on loopback that records what it receives: negotiations and COM-port (RFC 2217)
messages decoded from IAC SB 44 ... IAC SE, and data. It agrees to binary mode and the COM-port
option, refuses every other option, and answers a signature query with its own signature when it
has one. Waits are bounded by WAIT."""
import select
import socket
import threading
import time

import serial

from service_process import WAIT

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
BINARY, COM_PORT = 0, 44
NAMES = {WILL: "WILL", WONT: "WONT", DO: "DO", DONT: "DONT"}


def open_rfc2217(port, **settings):
    """pyserial's RFC 2217 client on 127.0.0.1:port, opened within WAIT: the service listens a
    moment after the reply that added the connection, and pyserial's open fails until it does."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            return serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, timeout=WAIT, **settings)
        except serial.SerialException:
            if time.monotonic() > deadline:
                raise
            select.select([], [], [], 0.02)


def com_port(code, value=b""):
    """One COM-port message; 255 inside is doubled."""
    return bytes([IAC, SB, COM_PORT, code]) + bytes(value).replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


class PeerConnection:
    """One connection's reader, decoder and answerer."""

    def __init__(self, sock, signature=None):
        self.sock = sock
        self.signature = signature
        self.events = []        # ("WILL", option) ... or ("SB", code, value)
        self.data = bytearray()
        self.closed = False
        self.enables = 0        # DO 44 sent: each makes a client announce its signature once
        self.queries = 0        # signature queries sent
        self.us, self.him = set(), set()
        self.cond = threading.Condition()
        self.send_lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def send(self, data):
        with self.send_lock:  # whole messages: the reader answers while the test sends
            self.sock.sendall(data)

    def commands(self):
        """The COM-port messages so far as (code, value bytes)."""
        with self.cond:
            return [(e[1], e[2]) for e in self.events if e[0] == "SB"]

    def negotiations(self):
        with self.cond:
            return [e for e in self.events if e[0] != "SB"]

    def wait(self, predicate):
        """True once predicate(self) holds (checked under the lock); False after WAIT seconds."""
        with self.cond:
            return self.cond.wait_for(lambda: predicate(self), timeout=WAIT)

    def settle(self):
        """Asks for the signature and waits for the answer: everything the other end sent before
        reading the query has then arrived. False when it did not come in time. Waits first for
        the option to be agreed, so the query cannot overtake the agreement."""
        if not self.wait(lambda c: c.enables > 0):
            return False
        with self.cond:
            self.queries += 1
        self.send(com_port(100))

        def answered(c):
            texts = sum(1 for e in c.events if e[0] == "SB" and e[1] == 0 and e[2])
            return texts >= c.enables + c.queries
        return self.wait(answered)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(WAIT)
        self.sock.close()

    def _record(self, event):
        with self.cond:
            self.events.append(event)
            self.cond.notify_all()

    def _negotiation(self, command, option):
        self._record((NAMES[command], option))
        reply = b""
        if option not in (BINARY, COM_PORT):
            if command in (WILL, DO):
                reply = bytes([IAC, DONT if command == WILL else WONT, option])
        elif command == WILL and option not in self.him:
            self.him.add(option)
            reply = bytes([IAC, DO, option])
        elif command == WONT and option in self.him:
            self.him.discard(option)
            reply = bytes([IAC, DONT, option])
        elif command == DO and option not in self.us:
            self.us.add(option)
            reply = bytes([IAC, WILL, option])
        elif command == DONT and option in self.us:
            self.us.discard(option)
            reply = bytes([IAC, WONT, option])
        if reply:
            self.send(reply)
        if reply[1:] == bytes([DO, COM_PORT]):
            with self.cond:  # counted once sent, so nothing the test sends can overtake it
                self.enables += 1
                self.cond.notify_all()

    def _subnegotiation(self, payload):
        if len(payload) < 2 or payload[0] != COM_PORT:
            return
        code, value = payload[1], bytes(payload[2:])
        self._record(("SB", code, value))
        if code == 0 and not value and self.signature:
            self.send(com_port(100, self.signature.encode()))

    def _run(self):
        state, command, payload = "data", 0, bytearray()
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                for b in chunk:
                    if state == "data":
                        if b == IAC:
                            state = "iac"
                        else:
                            with self.cond:
                                self.data.append(b)
                                self.cond.notify_all()
                    elif state == "iac":
                        if b == IAC:
                            with self.cond:
                                self.data.append(b)
                                self.cond.notify_all()
                            state = "data"
                        elif b == SB:
                            payload, state = bytearray(), "sb"
                        elif b in NAMES:
                            command, state = b, "option"
                        else:
                            state = "data"
                    elif state == "option":
                        state = "data"
                        self._negotiation(command, b)
                    elif state == "sb":
                        if b == IAC:
                            state = "sb-iac"
                        else:
                            payload.append(b)
                    elif state == "sb-iac":
                        if b == SE:
                            self._subnegotiation(payload)
                            state = "data"
                        else:
                            payload.append(b)
                            state = "sb"
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()


class RecordingServer:
    """Listens on a free loopback port and keeps every connection it accepts, in order."""

    def __init__(self, signature=None):
        self.signature = signature
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            connection = PeerConnection(sock, self.signature)
            with self.cond:
                self.connections.append(connection)
                self.cond.notify_all()

    def connection(self, index):
        """The index-th connection (from 0) once it has come; AssertionError after WAIT."""
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.connections) > index, timeout=WAIT):
                raise AssertionError("connection %d did not come" % index)
            return self.connections[index]

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(WAIT)
        with self.cond:
            connections = list(self.connections)
        for connection in connections:
            connection.close()
