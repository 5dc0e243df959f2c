# A peer for the journeys: holds two ends of a path through the service (a serial port, a TCP
# client, a TCP listener) and, on each "pass TAG" line on stdin, sends TAG from the first end until
# it comes out of the second and back the other way; answers "ok" or "fail ...". "speed PATH" answers
# the output baud rate of the tty at PATH. Ends that drop are opened again on the next try, so a
# connection the service restarts is followed. Every wait is bounded by the deadline in argv[3].
#   end := tty:PATH | tcp:PORT (connect to 127.0.0.1) | listen:PORT (accept on 127.0.0.1)
import os
import select
import socket
import sys
import termios
import time
import tty

SPEEDS = {getattr(termios, n): int(n[1:]) for n in dir(termios) if n[0] == 'B' and n[1:].isdigit()}


class End:
    def __init__(self, address):
        self.kind, _, self.where = address.partition(':')
        self.fd = None
        self.sock = None
        self.listener = None
        if self.kind == 'listen':
            self.listener = socket.create_server(('127.0.0.1', int(self.where)))

    def drop(self):
        if self.sock:
            self.sock.close()
        elif self.fd is not None:
            os.close(self.fd)
        self.fd, self.sock = None, None

    def open(self, until):
        if self.fd is not None:
            return True
        try:
            if self.kind == 'tty':
                self.fd = os.open(self.where, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                tty.setraw(self.fd)
                return True
            if self.kind == 'tcp':
                self.sock = socket.create_connection(('127.0.0.1', int(self.where)), timeout=0.5)
            else:
                wait = max(0.0, min(0.5, until - time.monotonic()))
                if not select.select([self.listener], [], [], wait)[0]:
                    return False
                self.sock, _ = self.listener.accept()
            self.sock.setblocking(False)
            self.fd = self.sock.fileno()
            return True
        except OSError:
            self.drop()
            return False

    def write(self, data):
        try:
            os.write(self.fd, data)
        except OSError:
            self.drop()

    def read(self, wait):
        if self.fd is None or not select.select([self.fd], [], [], wait)[0]:
            return b''
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b''
        if not data:
            self.drop()
        return data


def through(src, dst, data, deadline):
    seen = b''
    while time.monotonic() < deadline:
        if not (src.open(deadline) and dst.open(deadline)):
            time.sleep(0.05)  # an end that is not there yet: the next try opens it again
            continue
        src.write(data)
        stop = time.monotonic() + 0.3
        while time.monotonic() < stop and src.fd is not None and dst.fd is not None:
            seen += dst.read(0.1)
            if data in seen:
                return True
    return False


def main():
    a, b, wait = End(sys.argv[1]), End(sys.argv[2]), float(sys.argv[3])
    print('ready', flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ['pass']:
            deadline = time.monotonic() + wait
            tag = words[1].encode()
            ok = through(a, b, b'<' + tag + b'>', deadline) and through(b, a, b'[' + tag + b']', deadline)
            print('ok' if ok else 'fail ' + words[1], flush=True)
        elif words[:1] == ['speed']:
            fd = os.open(words[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                print(SPEEDS.get(termios.tcgetattr(fd)[5], 0), flush=True)
            finally:
                os.close(fd)


main()
