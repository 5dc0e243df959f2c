"""Numbered, checked record streams and the peers that carry them, to place every byte a peer
received exactly in the stream it came from: a gap between two sessions is bytes lost, a step back
bytes repeated.

Record n of stream S: b"<" + S + b"%010d" % n + b":" + crc + b">" (20 bytes; no 0xFF, CR or LF, so
it passes Telnet unchanged). Offset o of a stream is byte o % 20 of record o // 20."""
import errno
import os
import re
import select
import socket
import termios
import threading
import time
import zlib

RECORD = 20
_RECORD_RE = re.compile(rb"<(.)(\d{10}):([0-9a-f]{6})>", re.S)


def record(sid, n):
    body = sid + b"%010d" % n
    return b"<" + body + b":" + b"%06x" % (zlib.crc32(body) & 0xFFFFFF) + b">"


def stream(sid, start, end):
    """Bytes [start, end) of stream sid."""
    if end <= start:
        return b""
    first, last = start // RECORD, (end - 1) // RECORD
    data = b"".join(record(sid, n) for n in range(first, last + 1))
    return data[start - first * RECORD:end - first * RECORD]


def spans(data, sid):
    """The exact runs of stream sid that data is made of, in order: [(start, end), ...] in stream
    offsets. One run: data is a whole stretch of the stream. Bytes that fit nowhere end the list."""
    out = []
    pos = 0
    while pos < len(data):
        match = next((m for m in _RECORD_RE.finditer(data, pos) if m.group(1) == sid), None)
        if match is None:
            break
        start = int(match.group(2)) * RECORD - (match.start() - pos)
        if start < 0:
            break
        want = stream(sid, start, start + len(data) - pos)
        size = next((i for i in range(len(want)) if want[i] != data[pos + i]), len(want))
        if size == 0:
            pos = match.start() + 1
            continue
        out.append((start, start + size))
        pos += size
    return out


def holes(sessions, sid):
    """What went wrong across successive sessions' bytes of stream sid: a list of texts, empty when
    the sessions hold the stream from where the first began to where the last ended, each byte
    once, in order."""
    faults = []
    end = None
    for k, data in enumerate(sessions):
        runs = spans(bytes(data), sid)
        if not data:
            continue
        if not runs or sum(b - a for a, b in runs) != len(data):
            faults.append("session %d: bytes that are no part of the stream" % k)
        for (_, a_end), (b_start, _) in zip(runs, runs[1:]):
            faults.append("session %d: a jump of %d bytes at %d" % (k, b_start - a_end, a_end))
        if runs and end is not None and runs[0][0] != end:
            faults.append("session %d starts at %d, %d bytes after the last one ended" %
                          (k, runs[0][0], runs[0][0] - end))
        if runs:
            end = runs[-1][1]
    return faults


def strip_telnet(raw, state, agree=()):
    """The data of what a Telnet peer sent (commands left out, a doubled 255 as one), and the
    answers to send back for its offers: the options in `agree` (binary 0, COM port 44) agreed
    once, every other one refused (the service sends data alike); `state` keeps the parser's place
    between calls."""
    out = bytearray()
    replies = bytearray()
    mode = state.get("mode", "data")
    for b in raw:
        if mode == "data":
            if b == 255:
                mode = "iac"
            else:
                out.append(b)
        elif mode == "iac":
            if b == 255:
                out.append(255)
                mode = "data"
            elif b == 250:
                mode = "sb"
            elif b in (251, 252, 253, 254):
                mode = b
            else:
                mode = "data"
        elif mode == "sb":
            if b == 255:
                mode = "sb-iac"
        elif mode == "sb-iac":
            mode = "data" if b == 240 else "sb"
        else:  # the option of WILL, WONT, DO or DONT
            agreed = state.setdefault("agreed", set())
            if mode in (251, 253) and b in agree:
                if (mode, b) not in agreed:
                    agreed.add((mode, b))
                    replies += bytes([255, 253 if mode == 251 else 251, b])
            elif mode == 251:
                replies += bytes([255, 254, b])
            elif mode == 253:
                replies += bytes([255, 252, b])
            mode = "data"
    state["mode"] = mode
    return bytes(out), bytes(replies)


class Device(threading.Thread):
    """The far end of a pty port: writes `total` bytes of stream sid into the master as fast as the
    pty takes them (a short write is retried), until stop."""

    def __init__(self, master, total, sid=b"D"):
        super().__init__(daemon=True)
        self.master, self.total, self.sid = master, total, sid
        self.written = 0
        self.stop = threading.Event()
        # Set while the pty has taken nothing for 50 ms: everything up to the device is full.
        self.blocked = threading.Event()
        os.set_blocking(master, False)

    def run(self):
        pending = b""
        while not self.stop.is_set() and self.written < self.total:
            if not pending:
                pending = stream(self.sid, self.written, min(self.total, self.written + 4000))
            if not select.select([], [self.master], [], 0.05)[1]:
                self.blocked.set()
                continue
            try:
                count = os.write(self.master, pending)
            except (BlockingIOError, OSError):
                # EIO: no one holds the slave now (the service closed the port): later.
                self.stop.wait(0.005)
                continue
            self.written += count
            pending = pending[count:]
            if count:
                self.blocked.clear()


XON, XOFF = b"\x11", b"\x13"
FLOW_WAIT = 2.0  # seconds an XON or XOFF waits for room in the pty


class PtyDevice(threading.Thread):
    """The far end of a pty port, both ways, on one thread: reads what the service writes while
    `reading` is set, and writes stream sid as far as `feed` asked. XOFF and XON go in only while
    the tty's XON/XOFF flow control is on (else they would be data): `held` says whether the
    device holds the port's output now."""

    def __init__(self, master, sid=b"D"):
        super().__init__(daemon=True)
        self.master, self.sid = master, sid
        self.got = bytearray()
        self.target = self.written = 0
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.stopped = threading.Event()
        self.held = False
        self.sending = threading.Lock()  # the stream's writes and flow's character, one at a time
        os.set_blocking(master, False)
        self.start()

    def feed(self, count):
        with self.lock:
            self.target += count

    def fed(self):
        """Bytes of stream sid written into the pty so far."""
        with self.lock:
            return self.written

    def bytes(self):
        with self.lock:
            return bytes(self.got)

    def ixon(self):
        """Whether the tty's XON/XOFF flow control is on now (the master reports the slave's)."""
        try:
            return bool(termios.tcgetattr(self.master)[0] & termios.IXON)
        except termios.error:
            return False

    def flow(self, char):
        """Sends XOFF or XON when the flow control is on; whether it went. As a device's transmitter
        does, ahead of its own stream: while the pty has no room for it (the service has not read
        what the stream put there yet), the stream waits and the character waits for room, up to
        FLOW_WAIT seconds."""
        if not self.ixon():
            return False
        deadline = time.monotonic() + FLOW_WAIT
        with self.sending:
            while True:
                try:
                    os.write(self.master, char)
                    break
                except BlockingIOError:
                    left = deadline - time.monotonic()
                    if left <= 0 or not select.select([], [self.master], [], left)[1]:
                        return False
                except OSError:
                    return False  # EIO: no one holds the slave (the service closed the port)
        self.held = char == XOFF
        return True

    def run(self):
        pending = b""
        while not self.stopped.is_set():
            with self.lock:
                want = self.target - self.written
            if want and not pending:
                pending = stream(self.sid, self.written, self.written + min(want, 4000))
            rlist = [self.master] if self.reading.is_set() else []
            wlist = [self.master] if pending else []
            if not rlist and not wlist:
                self.stopped.wait(0.02)
                continue
            readable, writable, _ = select.select(rlist, wlist, [], 0.02)
            try:
                if readable:
                    chunk = os.read(self.master, 65536)
                    with self.lock:
                        self.got += chunk
                if writable:
                    with self.sending:  # behind an XON or XOFF that waits for room
                        count = os.write(self.master, pending)
                    pending = pending[count:]
                    with self.lock:
                        self.written += count
            except BlockingIOError:
                pass
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                # No one holds the slave now (the service closed the port): later.
                self.stopped.wait(0.01)

    def stop(self):
        self.stopped.set()
        self.join(30)


class Reader(threading.Thread):
    """Reads a connected socket to its end (Telnet commands left out and answered when telnet is
    set: the options in `agree` agreed, the others refused), while `reading` is set."""

    def __init__(self, sock, telnet=False, agree=()):
        super().__init__(daemon=True)
        self.sock, self.telnet, self.agree = sock, telnet, agree
        self.got = bytearray()
        self.reading = threading.Event()
        self.reading.set()
        self.ended = threading.Event()
        self.state = {}
        self.error = None  # what ended the reading, when not the peer's FIN: ECONNRESET...
        self.send_lock = threading.Lock()  # the answers and the test's bytes go whole
        self.start()

    def send(self, data, piece=16 * 1024):
        """Sends data in pieces, each whole beside the reader's answers."""
        for at in range(0, len(data), piece):
            with self.send_lock:
                self.sock.sendall(data[at:at + piece])

    def run(self):
        try:
            while True:
                self.reading.wait()
                if not select.select([self.sock], [], [], 0.05)[0]:
                    continue
                data = self.sock.recv(65536)
                if not data:
                    break
                if self.telnet:
                    data, replies = strip_telnet(data, self.state, self.agree)
                    if replies:
                        with self.send_lock:
                            self.sock.sendall(replies)
                self.got += data
        except OSError as e:
            self.error = e.errno
        except ValueError:  # closed here (a reset made by the test)
            pass
        finally:
            self.ended.set()

    def leave(self, seconds):
        """Leaves by FIN: shuts its side and reads to the end (within the bound); then closes."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.reading.set()
        ended = self.ended.wait(seconds)
        self.sock.close()
        return ended


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True
