"""Random interleavings of network sessions on one port, through the real pvx_serv on a pty whose
test side is the device: clients come one after another, each sends a numbered stream of its own
(20-byte records, CRC-checked) and leaves by FIN or RST, while the device stops reading now and then
(its buffer fills, and the service's queue holds the rest) and UPDATEs replace the connection
between sessions, raw and Telnet servers, with and without the port-open condition. At the device every session's bytes
must be a prefix of its stream (the whole of it after a FIN), in the order the sessions came, none
inside another's, none dropped (no hold here comes near the drain's bound). The second test adds
the device's own stream to the network, client connections, and the moves between a session's
pieces (see TransitionStress). A short seeded run here; PVX_STRESS_SEED and PVX_STRESS_ROUNDS
choose another and a longer one, PVX_STRESS_CASE one case of the second test ("CLIENT RAW 1": a
client connection, raw, with the port-open condition)."""
import errno
import itertools
import os
import random
import re
import select
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest
import zlib
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, op, pty_port, reply_type, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402
from record_stream import XOFF, XON, PtyDevice, Reader, spans  # noqa: E402

KIB = 1024
RECORD = 20
SIDS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<protocol><type>%s</type>%s</protocol><port><name>%s</name></port></connection>')
CONDITION = '<portopencondition enable="1"/>'


def record(sid, n):
    body = sid.encode() + b"%010d" % n
    return b"<" + body + b":" + b"%06x" % (zlib.crc32(body) & 0xFFFFFF) + b">"


def stream(sid, length):
    """The first `length` bytes of session sid's stream."""
    count = (length + RECORD - 1) // RECORD
    return b"".join(record(sid, n) for n in range(count))[:length]


def pause(seconds):
    """The scenario's own pace (a device that stops reading for a while): not a wait for an event."""
    select.select([], [], [], seconds)


class HoldingDevice(threading.Thread):
    """Reads the pty's master while not held; a held device reads nothing."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.got = bytearray()
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            if not self.reading.wait(0.05):
                continue
            if not select.select([self.master], [], [], 0.02)[0]:
                continue
            try:
                chunk = os.read(self.master, 64 * KIB)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                pause(0.01)  # nobody holds the slave now (the port is closed)
                continue
            with self.lock:
                self.got += chunk

    def hold(self, seconds):
        self.reading.clear()
        timer = threading.Timer(seconds, self.reading.set)
        timer.daemon = True
        timer.start()
        return timer

    def bytes(self):
        with self.lock:
            return bytes(self.got)

    def stop(self):
        self.reading.set()
        self.stopped.set()
        self.join(WAIT)


def check_sessions(got, sessions):
    """Places the device's bytes: each session's a prefix of its stream, in the sessions' order.
    Returns a description of the first fault, or None."""
    pos = 0
    for index, (sid, data, how) in enumerate(sessions):
        length = 0
        limit = min(len(data), len(got) - pos)
        while length < limit and got[pos + length] == data[length]:
            length += 1
        # A stream cut at a record's end: the '<' that follows is the next session's.
        if length and length < len(data) and data[length - 1:length] == b"<" and length % RECORD == 1:
            length -= 1
        if how == "fin" and length != len(data):
            return "session %d (%s, FIN) delivered %d of %d bytes; then %r" % (
                index, sid, length, len(data), got[pos + length:pos + length + 40])
        pos += length
    if pos != len(got):
        return "%d bytes at offset %d belong to no session in order: %r" % (len(got) - pos, pos, got[pos:pos + 40])
    return None


class SessionStreamStress(unittest.TestCase):
    seed = int(os.environ.get("PVX_STRESS_SEED", "66"))
    rounds = int(os.environ.get("PVX_STRESS_ROUNDS", "10"))

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def clients(self, name):
        status = self.service.status(name)
        state = None if status is None else status.find("serverstate")
        return None if state is None else state.get("activeconns")

    def connect(self, port):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            except ConnectionRefusedError:  # a replaced connection listens a moment after the reply
                if time.monotonic() > deadline:
                    raise
                pause(0.02)

    def run_sessions(self, protocol, condition, rng):
        name = "%s%d" % (protocol.lower(), condition)
        tty_name = "ttyS9%d%d" % (protocol == "TELNET", condition)
        master, _ = pty_port(os.path.join(self.root, "dev"), tty_name)
        self.addCleanup(os.close, master)
        tcp = free_port()
        extra = CONDITION if condition else ""
        self.assertEqual(self.service.add(SERVER % (name, tcp, protocol, extra, tty_name)), ("SUCCESS", None))
        device = HoldingDevice(master)
        device.start()
        self.addCleanup(device.stop)
        sessions = []
        left = 0
        for index in range(self.rounds):
            sid = SIDS[index % len(SIDS)]
            data = stream(sid, rng.randint(1, 256 * KIB))
            how = rng.choice(("fin", "fin", "rst"))
            client = self.connect(tcp)
            if rng.random() < 0.5:
                device.hold(rng.uniform(0.01, 0.3))
            client.sendall(data)
            if how == "fin":
                client.shutdown(socket.SHUT_WR)
                while client.recv(64 * KIB):  # to EOF: the service has closed the client
                    pass
            else:
                if rng.random() < 0.5:
                    pause(rng.uniform(0, 0.05))  # the service reads some of it first
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()
            sessions.append((sid, data, how))
            left += 1
            self.service.wait_log("%s: Connection with 127.0.0.1" % name, left)
            self.assertTrue(wait_until(lambda: self.clients(name) in ("0", None)))
            if rng.random() < 0.25:
                # A replacement of the connection (a new listening port) between sessions.
                tcp = free_port()
                reply = self.service.request(op("UPDATE", ' applyto="%s"' % name,
                                                SERVER % (name, tcp, protocol, extra, tty_name)))
                self.assertEqual(reply_type(reply)[0], "SUCCESS")
        want = sum(len(data) for _, data, how in sessions if how == "fin")
        wait_until(lambda: check_sessions(device.bytes(), sessions) is None, WAIT)
        fault = check_sessions(device.bytes(), sessions)
        self.assertIsNone(fault, "seed %d, %s, port-open condition %d: %s" % (self.seed, protocol, condition, fault))
        self.assertGreaterEqual(len(device.bytes()), want)
        lines = self.service.log_lines()
        self.assertFalse([line for line in lines if "were dropped" in line or "gave up" in line], lines)

    def test_sessions_reach_the_device_whole_in_order_and_apart(self):
        rng = random.Random(self.seed)
        # The records hold no IAC and no CR: a Telnet server passes them as they are.
        for protocol in ("RAW", "TELNET"):
            for condition in (0, 1):
                with self.subTest(protocol=protocol, condition=condition):
                    self.run_sessions(protocol, condition, rng)



# The moves of the second test: COM-port codes a Telnet peer sends (RFC 2217).
SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL, PURGE_DATA = 1, 2, 3, 4, 5, 12
FLOW_NONE, FLOW_XON_XOFF, PURGE_TRANSMIT = 1, 2, 2
PORT = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
        '<protocol><type>%s</type>%s</protocol><port><name>%s</name>%s<settings>%s</settings></port>'
        '</connection>')
HOST = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/></network>'
        '<protocol><type>%s</type><reconnect enable="1" timeout="50"/>%s</protocol><port><name>%s</name>%s'
        '<settings>%s</settings></port></connection>')
BUFFER = '<buffer enable="1" max="16777216"/>'
PATIENCE_MS = 1000
STOP_DRAIN_MS = 1000
DROP_LINE = re.compile(r"^.*?(\S+): (\d+) bytes for port \S+ were dropped")
STOP_LINE = re.compile(r"^.*?(\S+): The stop gave up after \d+ ms: (\d+) bytes for port \S+ and (\d+) bytes")


def com_port(code, value):
    return bytes([255, 250, 44, code]) + bytes(value) + bytes([255, 240])


def flowless(data):
    """A peer's receipt without the device's XON and XOFF: one that met a tty whose flow control
    was just turned off is data (no record holds either)."""
    return data.replace(XON, b"").replace(XOFF, b"")


class Session:
    """One network session of the second test: its stream's id, what it sent, how it left, and
    what may have taken its bytes away (`purged`: the offset sent before its purge; `may_drop`:
    it left, or the service stopped, with the device holding its bytes)."""

    def __init__(self, sid, peer):
        self.sid, self.peer = sid, peer
        self.sent = bytearray()
        self.how = None
        self.purged = None
        self.may_drop = False
        self.received = b""
        self.commands = 0  # the bytes of the Telnet commands it sent
        # A later session held the device, turned its flow control off or purged while this one's
        # bytes may still have waited: what was left of them may go with one log line.
        self.exposed = False
        self.taken = None  # at a stop: what the service had read of its bytes


def outline(got):
    """What the device read, as runs of records: "A0-41 B0-12 A42-50 ..." (a failure's message)."""
    runs = []
    for match in re.finditer(rb"<(.)(\d{10}):", got):
        sid, n = match.group(1).decode(), int(match.group(2))
        if runs and runs[-1][0] == sid and runs[-1][2] + 1 == n:
            runs[-1][2] = n
        else:
            runs.append([sid, n, n])
    return " ".join("%s%d-%d" % tuple(run) for run in runs)


def matching(got, at, data, start):
    """How many bytes of got from `at` on are data's from `start` on."""
    count = 0
    while start + count < len(data) and at + count < len(got) and got[at + count] == data[start + count]:
        count += 1
    return count


def place_at_device(got, sessions):
    """Splits what the device read into the sessions' bytes, in their order, and checks each
    against its stream: a prefix of what it sent; with a purge, stretches of what it sent before
    the purge, in order, and then all it sent after. Returns (faults, the bytes missing from each
    session)."""
    faults, missing, pos = [], [], 0
    for index, s in enumerate(sessions):
        data = bytes(s.sent)
        start, taken = 0, 0  # where the stretch begins in data; bytes of data placed before it
        run = matching(got, pos, data, 0)
        while s.purged is not None and start + run < len(data):
            # A jump forward: bytes before the purge vanished (the queue, the device's buffer).
            # The stretch may run a few bytes into the next one (a record's start looks like the
            # next one's): the earliest cut whose following bytes are found later is the jump.
            # What follows the purge is at least the bytes sent after it: a shorter probe then.
            at = -1
            for size in dict.fromkeys(n for n in (2 * RECORD, min(2 * RECORD, len(data) - s.purged)) if n > 0):
                for cut in range(max(0, run - RECORD), run + 1):
                    probe = got[pos + cut:pos + cut + size]
                    at = data.find(probe, start + cut + 1) if len(probe) == size else -1
                    if at != -1:
                        run = cut
                        break
                if at != -1:
                    break
            if at == -1 or start + run > s.purged:
                break
            lost = at - s.purged
            if start == 0 and run == 0 and index and 0 < lost <= RECORD and got[pos - lost:pos] == data[s.purged:at]:
                # The session before took its first bytes for its own (they look alike): they are
                # this one's.
                pos, at = pos - lost, s.purged
                missing[-1] += lost
            elif lost > 0:
                faults.append("session %d (%s) lost %d bytes after its purge (cut at %d, on at %d): %r then %r" % (
                    index, s.sid, lost, start + run, at, data[max(0, start + run - 30):start + run],
                    got[pos + run:pos + run + 30]))
            taken += run
            pos += run
            start = at
            run = matching(got, pos, data, start)
        # A stream cut at a record's end: the '<' that follows is the next session's.
        end = start + run
        if run and end < len(data) and end % RECORD == 1 and got[pos + run:pos + run + 1] not in (b"<", b""):
            run -= 1
            end -= 1
        taken += run
        pos += run
        if s.how == "fin" and end != len(data) and not (s.may_drop or s.exposed) and (s.purged or 0) < len(data):
            faults.append("session %d (%s, FIN) delivered %d of %d bytes; then %r" % (
                index, s.sid, taken, len(data), got[pos:pos + 40]))
        missing.append(len(data) - taken)
    if pos != len(got):
        faults.append("%d bytes at offset %d belong to no session in order: %r" % (len(got) - pos, pos, got[pos:pos + 40]))
    return faults, missing


def place_at_peers(sessions, exact_after):
    """Checks what each session received of the device's stream: one stretch of it each, every
    one after the last; where exact_after[i] holds, session i begins where i-1 ended."""
    faults, end, joined = [], None, True
    for index, s in enumerate(sessions):
        data = flowless(s.received)
        joined = joined and exact_after[index]  # every hand-over since the last receipt keeps all
        if not data:
            continue
        runs = spans(data, b"D")
        if sum(b - a for a, b in runs) != len(data):
            faults.append("session %d (%s): %d bytes that are no part of the device's stream" % (
                index, s.sid, len(data) - sum(b - a for a, b in runs)))
        for (_, a_end), (b_start, _) in zip(runs, runs[1:]):
            faults.append("session %d (%s): a jump of %d bytes at %d" % (index, s.sid, b_start - a_end, a_end))
        if runs and end is not None:
            if runs[0][0] < end:
                faults.append("session %d (%s) starts at %d, %d bytes before the last ended" % (
                    index, s.sid, runs[0][0], end - runs[0][0]))
            elif runs[0][0] > end and joined:
                faults.append("session %d (%s) starts at %d: %d bytes after the last one ended lost" % (
                    index, s.sid, runs[0][0], runs[0][0] - end))
        if runs:
            end = runs[-1][1]
        joined = True
    return faults


class TransitionStress(unittest.TestCase):
    """Raw and Telnet servers, with and without the port-open condition, with the port buffer, on
    a pty device that writes a numbered stream of its own while it reads: random sessions whose
    records go out in pieces with moves between them (settings changes, XON/XOFF turned on and the
    device's XOFF, later its XON or the session leaving held, the flow control turned off, a
    Telnet purge), leaving by FIN, RST or silence (dropped by the send patience), UPDATEs between
    sessions, and a stop at a random point. At the device: each session's bytes in their order,
    none inside another's, all of them after a FIN but what the purge may take and what one log
    line counts dropped where the device held them at a session's end or at the stop. At the
    peers: one stretch of the device's stream each, in order, joined where the buffer keeps what
    a leaving peer did not take."""
    seed = SessionStreamStress.seed
    rounds = int(os.environ.get("PVX_STRESS_ROUNDS", "6"))

    def start_service(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.service = LoggedService(self.root, extra={"PVX_SEND_PATIENCE_MS": str(PATIENCE_MS),
                                                       "PVX_STOP_DRAIN_MS": str(STOP_DRAIN_MS)}).start()
        service = self.service
        self.addCleanup(lambda: service.proc.poll() is None and service.stop(signal.SIGKILL))

    def from_client(self, name):
        status = self.service.status(name)
        host = None if status is None else status.find("remotehost")
        return 0 if host is None else int(host.get("recv"))

    def connected(self):
        """Whether the connection has its peer (a server's client, a client's host)."""
        status = self.service.status(self.name)
        if status is None:
            return False
        if self.kind == "SERVER":
            state = status.find("serverstate")
            return state is not None and state.get("activeconns") == "1"
        host = status.find("remotehost")
        return host is not None and host.get("state") == "1"

    def element(self, flow=""):
        settings = "%d,%s,8,%s%s" % (self.rng.choice((9600, 19200, 115200)), self.rng.choice("NOE"),
                                     self.rng.choice(("1", "2")), flow)
        return (PORT if self.kind == "SERVER" else HOST) % (
            self.name, self.tcp, self.protocol, CONDITION if self.condition else "", self.tty, BUFFER, settings)

    def note(self, text):
        """The scenario's journal, for a failure's message."""
        self.journal.append("%.3f %s (the device has %d)" % (time.monotonic() - self.began, text, len(self.device.got)))

    def update(self, flow=""):
        self.note("UPDATE%s" % flow)
        reply = self.service.request(op("UPDATE", ' applyto="%s"' % self.name, self.element(flow)))
        self.assertEqual(reply_type(reply)[0], "SUCCESS", reply)

    def join(self, sid, silent):
        if self.kind == "CLIENT":
            sock, _ = self.listener.accept()  # the host comes back: the client connects again
            sock.settimeout(WAIT)
        else:
            sock = socket.socket()
            if silent:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(WAIT)
            deadline = time.monotonic() + WAIT
            while True:
                try:
                    sock.connect(("127.0.0.1", self.tcp))
                    break
                except ConnectionRefusedError:
                    self.assertLess(time.monotonic(), deadline, "the server does not listen")
                    pause(0.02)
        telnet = self.protocol == "TELNET"
        peer = Reader(sock, telnet=telnet, agree=(0, 44))
        if telnet:  # the option is on before any command goes
            self.assertTrue(wait_until(lambda: (251, 44) in peer.state.get("agreed", ())
                                       or (253, 44) in peer.state.get("agreed", ())))
        self.assertTrue(wait_until(self.connected))
        return Session(sid, peer)

    def expose(self):
        for s in self.sessions[:-1]:
            s.exposed = True

    def flow_on(self, session):
        if self.peer_sets:
            self.command(session, com_port(SET_CONTROL, [FLOW_XON_XOFF]))
        else:
            self.update(",X")
        # The change waits behind the session's bytes: the device reads them meanwhile.
        if wait_until(self.device.ixon, WAIT) and self.device.flow(XOFF):
            self.expose()

    def flow_off(self, session):
        if self.peer_sets:
            self.command(session, com_port(SET_CONTROL, [FLOW_NONE]))
        else:
            self.update()
        # Made at once: the hold is lifted (an ended session's leftovers are dropped first).
        self.assertTrue(wait_until(lambda: not self.device.ixon()))
        self.device.held = False
        self.expose()

    def settings(self, session):
        if self.peer_sets:
            code = self.rng.choice((SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE))
            value = {SET_BAUDRATE: struct.pack(">I", self.rng.choice((1200, 9600, 57600, 115200))),
                     SET_DATASIZE: [self.rng.choice((7, 8))], SET_PARITY: [self.rng.choice((1, 2, 3))],
                     SET_STOPSIZE: [self.rng.choice((1, 2))]}[code]
            self.command(session, com_port(code, value))
        else:
            self.update(",X" if self.device.ixon() else "")

    def one_session(self, sid, stop_in_it):
        rng = self.rng
        how = rng.choice(("fin", "fin", "rst", "silent") if self.silences < 2 and self.kind == "SERVER"
                         else ("fin", "fin", "rst"))
        if stop_in_it:
            how = "stop"
        self.silences += how == "silent"
        session = self.join(sid, how == "silent")
        self.sessions.append(session)
        self.note("%s joined" % sid)
        length = rng.randint(1, (16 if self.device.held else 64) * KIB)
        pieces = sorted(rng.sample(range(1, length), min(3, length - 1))) if length > 1 else []
        offsets = [0] + pieces + [length]
        data = stream(sid, length)
        for a, b in zip(offsets, offsets[1:]):
            self.device.feed(rng.randint(0, 32 * KIB))
            session.peer.send(data[a:b])
            session.sent += data[a:b]
            move = rng.choice(("none", "settings", "hold", "release", "purge"))
            if move == "settings":
                self.settings(session)
            elif move == "hold" and not self.device.held:
                self.flow_on(session)
            elif move == "release" and self.device.held:
                if rng.random() < 0.5:
                    self.device.flow(XON)
                else:
                    self.flow_off(session)
            elif move == "purge" and self.peer_sets and session.purged is None:
                self.command(session, com_port(PURGE_DATA, [PURGE_TRANSMIT]))
                self.expose()
                session.purged = len(session.sent)
        session.how = how
        self.note("%s leaves: %s, held %s, sent %d" % (sid, how, self.device.held, len(session.sent)))
        if how == "stop":
            # Everything sent is taken before the stop: then it is delivered or counted.
            self.assertTrue(wait_until(lambda: self.from_client(self.name) >= len(session.sent) + session.commands),
                            "the service did not take what the session sent")
            session.may_drop = self.device.held
            return session
        if how == "silent":
            session.peer.reading.clear()
            self.device.feed(512 * KIB)
            try:
                self.service.wait_log("dropped: it took no data", self.silences)
            except AssertionError:
                print("DEBUG fed", self.device.fed(), "target", self.device.target, "got", len(session.peer.got), "ixon", self.device.ixon(), "held", self.device.held, "status", ET.tostring(self.service.status(self.name)))
                raise
            session.may_drop = self.device.held
            session.peer.reading.set()
            self.assertTrue(session.peer.ended.wait(WAIT))
            session.peer.sock.close()
        elif how == "fin":
            session.may_drop = self.device.held
            if session.may_drop and self.condition:
                # The port closes after the drain: the device lets the bytes go a moment later,
                # unless its XON cannot go in (the port's flow control went, or the service reads
                # the pty no more and the device's own stream fills it): then they may be dropped.
                def release(session=session):
                    session.may_drop = not self.device.flow(XON)
                timer = threading.Timer(rng.uniform(0.05, 0.3), release)
                timer.start()
                self.addCleanup(timer.cancel)
                self.timers.append(timer)
            self.assertTrue(session.peer.leave(WAIT), "the service did not close the client")
        else:
            if rng.random() < 0.5:
                pause(rng.uniform(0, 0.05))  # the service reads some of it first
            session.may_drop = self.device.held
            session.peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            session.peer.sock.close()
            session.peer.ended.wait(WAIT)
        if session.may_drop and (self.condition or rng.random() < 0.5):
            # Delivered in its own session's drain after all (under the condition the port
            # closes after that drain).
            session.may_drop = not self.device.flow(XON)
        if self.kind == "SERVER":
            self.assertTrue(wait_until(lambda: not self.connected()))
        else:
            self.service.wait_log("%s: Connection with 127.0.0.1:%d lost" % (self.name, self.tcp), len(self.sessions))
        if self.condition:
            self.device.held = False  # the port closed: its flow control went with it
        return session

    def command(self, session, message):
        self.note("%s sends %r" % (session.sid, message))
        session.peer.send(message)
        session.commands += len(message)

    def run_sessions(self, kind, protocol, condition):
        self.kind, self.protocol, self.condition = kind, protocol, condition
        self.sessions, self.silences, self.journal, self.began = [], 0, [], time.monotonic()
        self.timers = []
        # A Telnet server's peer changes settings, flow control and purges itself; else UPDATEs do.
        self.peer_sets = kind == "SERVER" and protocol == "TELNET"
        self.name = "%s%s%d" % (kind[0].lower(), protocol.lower(), condition)
        self.tty = "ttyS8%d%d" % (protocol == "TELNET", condition)
        master, _ = pty_port(os.path.join(self.root, "dev"), self.tty)
        self.addCleanup(os.close, master)
        if kind == "CLIENT":
            self.listener = socket.socket()
            self.listener.bind(("127.0.0.1", 0))
            self.listener.listen(4)
            self.listener.settimeout(WAIT)
            self.addCleanup(self.listener.close)
            self.tcp = self.listener.getsockname()[1]
        else:
            self.tcp = free_port()
        self.assertEqual(self.service.add(self.element()), ("SUCCESS", None))
        self.device = PtyDevice(master)
        flow = self.device.flow

        def noted(char):
            went = flow(char)
            self.note("device %r: %s" % (char, went))
            return went
        self.device.flow = noted
        self.addCleanup(self.device.stop)
        exact = []
        stop_at = self.rng.randint(0, self.rounds)  # the session during which the service stops
        replaced = True
        for index in range(self.rounds + 1):
            if index == stop_at and self.rng.random() < 0.5:
                break  # the stop comes between sessions
            before = self.sessions[-1].how if self.sessions else None
            exact.append(not condition and not replaced and before in ("fin", "silent"))
            session = self.one_session(SIDS[index % len(SIDS)], index == stop_at)
            replaced = False
            if session.how == "stop":
                break
            if self.rng.random() < 0.25 and kind == "SERVER":
                # A replacement of the connection (a new listening port) between sessions.
                self.tcp = free_port()
                self.update(",X" if self.device.ixon() else "")
                self.device.held = False  # the old port closed: its flow control went with it
                replaced = True
        # The stop: what the service took is delivered or counted in one line.
        code, err = self.service.stop(signal.SIGTERM)
        self.assertEqual(code, 0, err)
        if self.sessions and self.sessions[-1].how == "stop":
            peer = self.sessions[-1].peer
            peer.reading.set()
            peer.ended.wait(WAIT)
        self.device.held = False
        return exact

    def check(self, exact):
        for timer in self.timers:
            timer.join(WAIT)
        got = self.device.bytes()
        faults, missing = place_at_device(got, self.sessions)
        counted = 0
        for line in self.service.log_lines():
            match = DROP_LINE.match(line) or STOP_LINE.match(line)
            if match and match.group(1) == self.name:
                counted += int(match.group(2))
        # A session that left by RST, or purged, may also have lost bytes no line counts.
        held = [(s, m) for s, m in zip(self.sessions, missing) if s.may_drop or s.exposed]
        whole = sum(m for s, m in held if s.how != "rst" and s.purged is None and not s.exposed)
        loose = sum(m for s, m in held if s.how == "rst" or s.purged is not None or s.exposed)
        if not whole <= counted <= whole + loose:
            faults.append("%d bytes counted dropped, %d (+ up to %d) missing from sessions the device held"
                          " at their end" % (counted, whole, loose))
        for s in self.sessions:
            s.received = bytes(s.peer.got)
        faults += place_at_peers(self.sessions, exact)
        return faults

    def test_every_byte_taken_reaches_its_session_once_in_order_or_is_counted(self):
        only = os.environ.get("PVX_STRESS_CASE")  # e.g. "CLIENT RAW 1": that case alone
        for kind, protocol, condition in itertools.product(("SERVER", "CLIENT"), ("RAW", "TELNET"), (0, 1)):
            case = "%s %s %d" % (kind, protocol, condition)
            if only and only != case:
                continue
            with self.subTest(kind=kind, protocol=protocol, condition=condition):
                self.rng = random.Random("%d %s" % (self.seed, case))
                self.start_service()
                try:
                    exact = self.run_sessions(kind, protocol, condition)
                except AssertionError as e:
                    raise AssertionError("seed %d, %s: %s\n%s" % (self.seed, case, e, "\n".join(self.journal))) from None
                # The device reads what the pty still holds for it after the service ended.
                self.device.flow(XON)
                wait_until(lambda: not place_at_device(self.device.bytes(), self.sessions)[0], 2)
                faults = self.check(exact)
                self.assertFalse(faults, "seed %d, %s (port-open condition %d): %s\nsessions: %s\n%s" % (
                    self.seed, case[:-2], condition, "; ".join(faults),
                    [(s.sid, len(s.sent), s.how, s.purged, s.may_drop, s.peer.error, len(s.received))
                     for s in self.sessions],
                    "\n".join(self.journal + self.service.log_lines() + ["device: " + outline(self.device.bytes())])))
                self.doCleanups()

if __name__ == "__main__":
    unittest.main()
