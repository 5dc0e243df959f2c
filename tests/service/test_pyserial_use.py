"""What pyserial's users do with a port, through the real pvx_serv, on a pty whose test side is the
device, along two paths: pyserial's RFC 2217 client of a Telnet server on the pty, and pyserial
on a virtual port whose Telnet client (paired, open only while the application holds the port)
calls that same server. The same cases run over both, with numbered data checked at the device
and at the application: high load through an echoing device, writes each followed by flush() and
a new framing, framing changes while data flows to the application, XON/XOFF held and let go,
held bytes of a closed session, RTS/CTS on a device without CTS, purges between writes, breaks
and line changes between writes.

What a pty cannot show is checked for what holds instead: a pty keeps 8 data bits and no parity
(each change sends them, the framing that varies is baud rate and stop bits); it has no modem
lines and no break (a virtual port's application gets the kernel's refusal of DTR and RTS, and a
break changes nothing but must not disturb the data around it); and a virtual port's application
cannot wait for the service to take its bytes (a pty's drain returns at once), so its framing
changes are checked against the bytes it writes after them."""
import errno
import os
import random
import select
import signal
import sys
import tempfile
import termios
import threading
import time
import unittest

import serial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, PtyDeviceReader as Device, free_port, pty_port, wait_until  # noqa: E402
from telnet_peer import open_rfc2217  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
XON, XOFF = b"\x11", b"\x13"
DEVICE = "ttyS90"
VPORT = "V90"
DROPPED = "were dropped: the device did not take them after their session ended"
# More than a pty holds between its two sides (the line discipline and the kernel's buffers):
# while the device has not read, the service still holds part of a block this large.
BEYOND_PTY = 160 * KIB
# A bound for "nothing comes": what a stopped port must not let through meanwhile.
QUIET = 0.3

TELNET_SERVER = ('<connection><type>SERVER</type><name>srv</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>TELNET</type><dynamic enable="1"/></protocol>'
                 '<port><name>%s</name></port></connection>')
TELNET_CLIENT = ('<connection><type>CLIENT</type><name>cli</name><network><host name="127.0.0.1" '
                 'port="%d"/></network><protocol><type>TELNET</type><reconnect enable="1" timeout="50"/>'
                 '<paired enable="1"/><dynamic enable="1"/><portopencondition enable="%d"/></protocol>'
                 '<port><type>Virtual</type><name>%s</name></port></connection>')

SPEEDS = {9600: termios.B9600, 19200: termios.B19200, 38400: termios.B38400, 57600: termios.B57600,
          115200: termios.B115200}


def numbered(tag, start, size):
    """`size` bytes of the stream `tag` from offset `start`: 8-byte records "<tag><6 digits>\\n",
    so a lost, repeated or reordered piece shows where it happened. Digits, a letter and a newline
    only: nothing a Telnet peer or XON/XOFF flow control would take for itself."""
    first = start // 8
    count = (start + size + 7) // 8 - first
    text = b"".join(b"%c%06d\n" % (tag, i % 1000000) for i in range(first, first + count))
    skip = start - first * 8
    return text[skip:skip + size]


def where_they_differ(got, expected):
    for i, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            return "first difference at %d of %d (expected %d bytes): %r instead of %r" % (
                i, len(got), len(expected), bytes(got[i:i + 16]), bytes(expected[i:i + 16]))
    return "%d bytes instead of %d" % (len(got), len(expected))


def framing(master):
    """The device's framing as its tty has it: (speed, two stop bits, 8 data bits, parity)."""
    attrs = termios.tcgetattr(master)
    return (attrs[5], bool(attrs[2] & termios.CSTOPB), attrs[2] & termios.CSIZE == termios.CS8,
            bool(attrs[2] & termios.PARENB))


def expected_framing(baudrate, stopbits):
    return (SPEEDS[baudrate], stopbits == 2, True, False)


def read_master(master, count, seconds=WAIT):
    """`count` bytes from the device's side within `seconds` (fewer when they do not come)."""
    got = bytearray()
    deadline = time.monotonic() + seconds
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            break
        got += os.read(master, count - len(got))
    return bytes(got)


def quiet(master, seconds=QUIET):
    """True when the device receives nothing for `seconds`."""
    return select.select([master], [], [], seconds)[0] == []


def read_app(app, count):
    """`count` bytes read by the application within WAIT (its time-out)."""
    got = bytearray()
    deadline = time.monotonic() + WAIT
    while len(got) < count and time.monotonic() < deadline:
        got += app.read(count - len(got))
    return bytes(got)


class PyserialUse:
    """The cases; a subclass names the path by which pyserial reaches the device."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.master, _ = pty_port(os.path.join(self.root, "dev"), DEVICE)
        self.addCleanup(os.close, self.master)  # the last to run: after the device's reader ends
        self.service = LoggedService(self.root).start()
        self.addCleanup(self.end_service)  # when setUp fails, tearDown does not run
        self.tcp = free_port()
        self.assertEqual(self.service.add(TELNET_SERVER % (self.tcp, DEVICE)), ("SUCCESS", None))
        self.assertTrue(wait_until(lambda: self.settings_text()), "the port did not open")

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def end_service(self):
        if self.service.proc.poll() is None:
            self.service.proc.kill()
            self.service.proc.communicate(timeout=WAIT)

    def settings_text(self):
        status = self.service.status("srv")
        return None if status is None else status.find("port").get("settings")

    def from_client(self):
        """What the server has read from its client so far."""
        status = self.service.status("srv")
        host = None if status is None else status.find("remotehost")
        return 0 if host is None else int(host.get("recv"))

    def session(self, baudrate=9600, stopbits=1, **settings):
        """pyserial opened on the path, once the device has its framing and flow control."""
        app = self.open(baudrate=baudrate, stopbits=stopbits, **settings)
        self.addCleanup(app.close)
        self.wait_for_settings(app)
        return app

    def wait_for_settings(self, app):
        """Waits until the device's tty has the application's framing and flow control."""
        want = expected_framing(app.baudrate, app.stopbits)

        def there():
            attrs = termios.tcgetattr(self.master)
            return (framing(self.master) == want and bool(attrs[0] & termios.IXON) == app.xonxoff
                    and bool(attrs[2] & termios.CRTSCTS) == app.rtscts)
        self.assertTrue(wait_until(there), (framing(self.master), want, self.settings_text()))

    def device(self, echo=False):
        device = Device(self.master, echo=echo)
        device.start()
        self.addCleanup(device.stop)
        return device

    def assert_stream(self, got, expected):
        self.assertTrue(got == expected, where_they_differ(got, expected))

    # -- the cases --------------------------------------------------------------------------

    def test_high_load_comes_back_whole_and_in_order_from_an_echoing_device(self):
        self.device(echo=True)
        app = self.session(115200)
        rng = random.Random(1)
        sizes = [rng.choice((1, 7, 100, 1000, 4 * KIB, 16 * KIB, 33 * KIB)) for _ in range(60)]
        total = sum(sizes)
        received = bytearray()

        def read_back():
            deadline = time.monotonic() + WAIT
            while len(received) < total and time.monotonic() < deadline:
                received.extend(app.read(min(64 * KIB, max(1, app.in_waiting))))
        reader = threading.Thread(target=read_back, daemon=True)
        reader.start()
        offset = 0
        for size in sizes:
            app.write(numbered(ord("H"), offset, size))
            offset += size
        app.flush()
        reader.join(WAIT + 1)
        self.assert_stream(bytes(received), numbered(ord("H"), 0, total))

    def test_each_block_reaches_the_device_under_the_framing_set_before_it(self):
        app = self.session(9600)
        rng = random.Random(2)
        settings = (9600, 1)
        offset = 0
        for round_ in range(12):
            # A block the device has not read yet, larger than a pty holds: part of it stays in
            # the service while the application flushes and sets a new framing.
            block = numbered(ord("F"), offset, rng.randint(BEYOND_PTY, BEYOND_PTY + 64 * KIB))
            app.write(block)
            app.flush()
            new = (rng.choice(sorted(SPEEDS)), rng.choice((1, 2)))
            app.baudrate, app.stopbits, app.bytesize, app.parity = new[0], new[1], 8, serial.PARITY_NONE
            # What the service holds of the block is still to go under the old framing.
            self.assertEqual(framing(self.master), expected_framing(*settings),
                             "round %d: the change overtook the bytes before it" % round_)
            after = numbered(ord("f"), round_ * 100, rng.randint(1, 100))
            app.write(after)
            app.flush()
            got = read_master(self.master, len(block))
            self.assert_stream(got, block)
            # The bytes written after the change come under it.
            got = read_master(self.master, 1)
            self.assertEqual(framing(self.master), expected_framing(*new), "round %d" % round_)
            self.assert_stream(got + read_master(self.master, len(after) - 1), after)
            settings = new
            offset += len(block)
        self.assertTrue(quiet(self.master, 0.05))

    def test_framing_changes_lose_nothing_flowing_to_the_application(self):
        app = self.session(9600)
        total = 256 * KIB
        stream = numbered(ord("D"), 0, total)

        def send():
            for start in range(0, total, 16 * KIB):
                os.write(self.master, stream[start:start + 16 * KIB])
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        rng = random.Random(3)
        got = bytearray()
        deadline = time.monotonic() + WAIT
        changes = 0
        while len(got) < total and time.monotonic() < deadline:
            got += app.read(min(total - len(got), total // 64, max(1, app.in_waiting)))
            if changes < 32 and len(got) > changes * (total // 40):
                app.baudrate, app.stopbits = rng.choice(sorted(SPEEDS)), rng.choice((1, 2))
                changes += 1
        sender.join(WAIT)
        self.assertEqual(changes, 32)
        self.assert_stream(bytes(got), stream)

    def test_xoff_holds_what_the_application_writes_until_xon(self):
        app = self.session(9600, xonxoff=True)
        # The device stops the port's output; a byte behind the XOFF reaches the application
        # once the tty has taken the XOFF.
        os.write(self.master, XOFF + b"!")
        self.assertEqual(read_app(app, 1), b"!")
        held = numbered(ord("X"), 0, 2800)
        app.write(held)
        app.flush()
        self.assertTrue(quiet(self.master), "the XOFF did not hold the bytes")
        # The device's own bytes still reach the application meanwhile.
        back = numbered(ord("x"), 0, 4 * KIB)
        os.write(self.master, back)
        self.assert_stream(read_app(app, len(back)), back)
        more = numbered(ord("X"), len(held), 5000)
        app.write(more)
        app.flush()
        os.write(self.master, XON)
        self.assert_stream(read_master(self.master, len(held) + len(more)), held + more)
        self.assertTrue(quiet(self.master, 0.05))

    def test_a_closed_sessions_held_bytes_never_reach_the_device_in_the_next(self):
        first = self.open(baudrate=9600, xonxoff=True)
        self.addCleanup(first.close)
        self.wait_for_settings(first)
        os.write(self.master, XOFF + b"!")
        self.assertEqual(read_app(first, 1), b"!")
        held = numbered(ord("h"), 0, 2800)
        first.write(held)
        first.flush()
        self.assertTrue(wait_until(lambda: self.from_client() >= len(held)),
                        "the server did not read the held bytes")
        self.assertTrue(quiet(self.master), "the XOFF did not hold the bytes")
        first.close()
        # The session has ended where the path sees it; a new one turns XON/XOFF off and writes.
        self.service.wait_log(self.SESSION_END)
        second = self.session(9600, xonxoff=False)
        after = numbered(ord("a"), 0, 800)
        second.write(after)
        second.flush()
        got = read_master(self.master, len(after))
        self.assertEqual(got.count(b"h"), 0, "bytes of the closed session reached the device")
        self.assert_stream(got, after)
        self.assertTrue(quiet(self.master), "bytes came after the session's own")
        if not self.DROP_LOGGED:
            return
        lines = self.service.wait_log(DROPPED)
        self.assertIn("2800 bytes", " ".join(line for line in lines if DROPPED in line))

    def test_rts_cts_on_a_device_without_cts_moves_data_both_ways(self):
        # A pty has no CTS line: the tty takes CRTSCTS and sends all the same, so the flow
        # control asked for never stops the data.
        app = self.session(19200)
        offset = 0
        for rtscts in (True, False, True):
            app.rtscts = rtscts
            self.wait_for_settings(app)
            block = numbered(ord("R"), offset, 20 * KIB)
            app.write(block)
            app.flush()
            self.assert_stream(read_master(self.master, len(block)), block)
            back = numbered(ord("r"), offset, 20 * KIB)
            os.write(self.master, back)
            self.assert_stream(read_app(app, len(back)), back)
            offset += len(block)

    def test_purges_between_writes_keep_what_comes_after_them(self):
        app = self.session(9600)
        # Output: the device has not read a block larger than a pty holds; the purge drops what
        # the service holds of it, and nothing written after it.
        before = numbered(ord("P"), 0, BEYOND_PTY)
        app.write(before)
        app.flush()
        app.reset_output_buffer()
        after = numbered(ord("Q"), 0, 3000)
        app.write(after)
        app.flush()
        device = self.device()
        self.assertTrue(wait_until(lambda: device.wait_for(0).endswith(after)), where_they_differ(
            device.wait_for(0)[-len(after):], after))
        got = device.wait_for(0)
        got = bytes(got)
        kept = got.find(after[:8])
        self.assertGreaterEqual(kept, 0, "nothing written after the purge came")
        self.assertTrue(before.startswith(got[:kept]), "what came of the purged block is not its start")
        self.assert_stream(got[kept:], after)
        # Input: what the device sent before the application's purge may be gone, never what
        # it sends after it.
        old = numbered(ord("I"), 0, 8 * KIB)
        os.write(self.master, old)
        self.assertTrue(wait_until(lambda: app.in_waiting > 0), "nothing came to the application")
        app.reset_input_buffer()
        new = numbered(ord("J"), 0, 6000)
        os.write(self.master, new)
        got = bytearray()
        deadline = time.monotonic() + WAIT
        while not got.endswith(new) and time.monotonic() < deadline:
            got += app.read(max(1, app.in_waiting))
        got = bytes(got)
        self.assertTrue(got.endswith(new), where_they_differ(got[-len(new):], new))
        self.assertIn(got[:-len(new)], old, "what came before is not a piece of the purged bytes")

    def test_breaks_and_line_changes_between_writes_keep_the_data_in_order(self):
        device = self.device()
        app = self.session(38400)
        changes = [("break", None), ("dtr", False), ("rts", False), ("dtr", True), ("rts", True),
                   ("break", None)]
        refused = set()
        offset = 0
        for what, value in changes:
            block = numbered(ord("L"), offset, 9 * KIB)
            app.write(block)
            offset += len(block)
            try:
                if what == "break":
                    app.send_break(0.01)
                else:
                    setattr(app, what, value)
            except OSError as e:
                refused.add((what, e.errno))
        last = numbered(ord("L"), offset, 3 * KIB)
        app.write(last)
        app.flush()
        offset += len(last)
        self.assert_stream(device.wait_for(offset), numbered(ord("L"), 0, offset))
        self.assertEqual(refused, self.LINES_REFUSED)
        # The port goes on both ways.
        back = numbered(ord("l"), 0, 2 * KIB)
        os.write(self.master, back)
        self.assert_stream(read_app(app, len(back)), back)


class ThroughTheServer(PyserialUse, unittest.TestCase):
    """pyserial's RFC 2217 client of the Telnet server."""
    LINES_REFUSED = set()  # the server answers for a device without modem lines
    SESSION_END = "srv: Connection with 127.0.0.1:"
    DROP_LOGGED = True

    def open(self, **settings):
        return open_rfc2217(self.tcp, **settings)


class ThroughAVirtualPort(PyserialUse, unittest.TestCase):
    """pyserial on a virtual port whose Telnet client stays connected to the server, application
    after application."""
    # A pty has no modem lines: the kernel refuses the application's DTR and RTS.
    LINES_REFUSED = {("dtr", errno.ENOTTY), ("rts", errno.ENOTTY)}
    SESSION_END = "cli: Port V90 was closed by the application"
    # The server sees one session: the client has it drop what it holds of the application that
    # left (a purge, which is not logged).
    DROP_LOGGED = False
    OPEN_CONDITION = 0

    def setUp(self):
        super().setUp()
        self.assertEqual(self.service.add(TELNET_CLIENT % (self.tcp, self.OPEN_CONDITION, VPORT)),
                         ("SUCCESS", None))
        self.path = os.path.join(self.root, "vport", VPORT)
        self.assertTrue(wait_until(lambda: os.path.islink(self.path)), "no virtual port")

    def open(self, **settings):
        return serial.Serial(self.path, timeout=WAIT, **settings)


class ThroughAVirtualPortWhileHeld(ThroughAVirtualPort):
    """The same, its client connected only while an application holds the port: the server sees
    each application's session end. Only the case that turns on it runs again."""
    SESSION_END = "srv: Connection with 127.0.0.1:"
    DROP_LOGGED = True
    OPEN_CONDITION = 1


for _name in [n for n in dir(PyserialUse) if n.startswith("test_")]:
    if _name != "test_a_closed_sessions_held_bytes_never_reach_the_device_in_the_next":
        setattr(ThroughAVirtualPortWhileHeld, _name, None)  # not collected: not callable


if __name__ == "__main__":
    unittest.main()
