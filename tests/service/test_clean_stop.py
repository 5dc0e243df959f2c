"""A clean stop of the real pvx_serv (SIGTERM to pvx_serv run) delivers what the service had taken:
with a device that reads nothing (the port's write queue and the pty hold the client's bytes) and
a client that reads nothing (the service's send queue holds the device's bytes), both resuming a
second after the signal, every byte the service had read reaches the device and the client, in
order, and the service ends well within its stop bound; with sides that never resume, the service
ends at the bound (both connections given up at once, not one after the other) with one log line
per connection that names the bytes it dropped: every byte it took that the device never gets (a
pty keeps what the service wrote into it for the device, which reads it afterwards). The exit
code is 0 either way."""
import errno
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
MIB = 1 << 20
PORT_QUEUE = 256 * KIB  # the port's write queue is full at this (CComPort::kWriteQueueLimit)
SEND_QUEUE = 64 * KIB   # a client's send queue is full at this (CUSocket::kSendQueueLimit)
DEFAULT_BOUND = 5.0     # seconds: the stop's bound when PVX_STOP_DRAIN_MS is not set
SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<port><name>%s</name></port><protocol><type>%s</type></protocol></connection>')
READ_AHEAD = MIB  # a Telnet client is read on for this much past the port's full queue
IAC, SB, SE, WILL, DONT = 255, 250, 240, 251, 254
GAVE_UP = re.compile(r"(\S+): The stop gave up after (\d+) ms: (\d+) bytes for port (\S+) and (\d+) "
                     r"bytes for the network were dropped; (\d+) bytes sent were not acknowledged$")


def pause(seconds):
    """The scenario's own pace (sides that resume a second after the signal): not a wait for an
    event."""
    select.select([], [], [], seconds)


def telnet_data(stream):
    """The data of a Telnet stream from the service: its negotiations and COM-port messages left
    out, IAC IAC read as one 255."""
    data, i = bytearray(), 0
    while i < len(stream):
        if stream[i] != IAC:
            data.append(stream[i])
            i += 1
        elif stream[i + 1] == IAC:
            data.append(IAC)
            i += 2
        elif stream[i + 1] == SB:
            i += 2
            while not (stream[i] == IAC and stream[i + 1] == SE):
                i += 2 if stream[i] == IAC else 1
            i += 2
        else:
            i += 3 if WILL <= stream[i + 1] <= DONT else 2
    return bytes(data)


def without_iac(data):
    """Data a Telnet peer sends as it stands: no 255 in it."""
    return data.replace(b"\xff", b"\xfe")


def wait_until(condition, what):
    """Until condition() holds; fails after WAIT seconds with `what` (a text, or a function that
    gives it then)."""
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never came: " + (what() if callable(what) else what))
        select.select([], [], [], 0.02)


class Writer(threading.Thread):
    """Writes `data` into a descriptor (a pty master: the device) or a socket (a client) without
    ever blocking, until all is written or stop is set; `written` counts what was taken."""

    def __init__(self, write, fd, data):
        super().__init__(daemon=True)
        self.write, self.fd, self.data, self.written = write, fd, data, 0
        self.stop = threading.Event()

    def run(self):
        deadline = time.monotonic() + 3 * WAIT
        while not self.stop.is_set() and self.written < len(self.data) and time.monotonic() < deadline:
            _, ready, _ = select.select([], [self.fd], [], 0.05)
            if not ready:
                continue
            try:
                self.written += self.write(self.data[self.written:self.written + 64 * KIB])
            except BlockingIOError:
                continue
            except OSError:
                return  # the service has gone


class Collector(threading.Thread):
    """Reads a descriptor to its end: a client socket until the service closes or resets it, a pty
    master until the service has closed the port (EIO) and ended."""

    def __init__(self, read, fd, service_ended):
        super().__init__(daemon=True)
        self.read, self.fd, self.service_ended, self.got = read, fd, service_ended, bytearray()

    def run(self):
        deadline = time.monotonic() + 3 * WAIT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = self.read(MIB)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                return  # after every byte the peer had acknowledged
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                if self.service_ended():
                    return  # the port was closed and nothing is left in the pty
                pause(0.01)  # the port is still being closed
                continue
            if not chunk:
                return
            self.got += chunk


class CleanStop(unittest.TestCase):
    def start_service(self, extra=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.service = LoggedService(self.root, extra=extra).start()
        self.addCleanup(self.end_service)

    def end_service(self):
        if self.service.proc.poll() is None:
            self.service.proc.kill()
        self.service.proc.communicate(timeout=WAIT)

    def server(self, name, device, protocol="RAW"):
        """A server on a pty port; (the pty master, a client connected to it). The client's
        receive buffer is small, so that what it does not read waits in the service."""
        master, _ = pty_port(os.path.join(self.root, "dev"), device)
        self.addCleanup(os.close, master)
        os.set_blocking(master, False)
        port = free_port()
        self.assertEqual(self.service.add(SERVER % (name, port, device, protocol)), ("SUCCESS", None))
        client = socket.socket()
        self.addCleanup(client.close)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * KIB)
        client.settimeout(WAIT)
        client.connect(("127.0.0.1", port))
        client.setblocking(False)
        wait_until(lambda: self.counts(name)["clients"] == 1, name + "'s client")
        return master, client

    def counts(self, name):
        """Bytes the connection read from its port (`from_port`), its device took (`to_device`),
        it read from its client (`from_client`) and the kernel took for the client (`to_client`)."""
        status = self.service.status(name)
        host = status.find("remotehost")
        return {"from_port": int(status.find("stat").get("sent")),
                "to_device": int(status.find("stat").get("recv")),
                "from_client": int(host.get("recv")) if host is not None else 0,
                "to_client": int(host.get("sent")) if host is not None else 0,
                "clients": int(status.find("serverstate").get("activeconns"))}

    def device_writes(self, master, seed):
        """The device writes random bytes (none of them 255, so that a Telnet server sends them as
        they stand) until it is stopped or the port holds it back."""
        data = without_iac(random.Random(seed).randbytes(8 * MIB))
        writer = Writer(lambda chunk: os.write(master, chunk), master, data)
        self.addCleanup(writer.join, WAIT)
        self.addCleanup(writer.stop.set)
        writer.start()
        return writer

    def client_sends(self, client, seed):
        """The client sends random bytes (none of them 255, so that a Telnet server takes them as
        they stand) until it is stopped or the service holds it back."""
        writer = Writer(client.send, client, without_iac(random.Random(seed).randbytes(16 * MIB)))
        self.addCleanup(writer.join, WAIT)
        self.addCleanup(writer.stop.set)
        writer.start()
        return writer

    def wait_counts(self, name, condition, what):
        """Until condition(counts) holds for the connection; the counts then."""
        seen = {}

        def holds():
            seen.update(self.counts(name))
            return condition(seen)
        wait_until(holds, lambda: "%s's %s: %s" % (name, what, seen))
        return seen

    def wait_send_queue_full(self, name):
        """Until the bytes read from the port and not taken by the kernel for the client (the
        client's send queue in the service) fill its queue, up to the few bytes of a Telnet
        server's own messages, which the kernel took besides."""
        self.wait_counts(name, lambda c: c["from_port"] - c["to_client"] >= SEND_QUEUE - KIB,
                         "send queue full")

    def wait_port_queue_full(self, name, read_ahead=0):
        """Until the bytes read from the client and not taken by the device show the port's queue
        full (and the read-ahead past it taken): once full, it holds more than half its limit until
        the device takes bytes, whatever the pty's own buffer still takes meanwhile."""
        self.wait_counts(name, lambda c: c["from_client"] - c["to_device"] >= PORT_QUEUE // 2 + read_ahead,
                         "port queue full")

    def signal_stop(self):
        self.service.proc.send_signal(signal.SIGTERM)
        return time.monotonic()

    def ended(self):
        return self.service.proc.poll() is not None

    def wait_end(self, signalled):
        _, err = self.service.proc.communicate(timeout=3 * WAIT)
        return self.service.proc.returncode, time.monotonic() - signalled, err

    def read_to_end(self, master):
        """What a pty master still reads once the service has closed the port (EIO ends it)."""
        got = bytearray()
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            select.select([master], [], [], 0.05)
            try:
                chunk = os.read(master, MIB)
            except BlockingIOError:
                continue
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                return bytes(got)
            if not chunk:
                break
            got += chunk
        return bytes(got)

    def gave_up(self):
        return [m.groups() for m in map(GAVE_UP.search, self.service.log_lines()) if m]

    def test_sides_that_resume_a_second_after_the_signal_get_everything_the_service_took(self):
        self.start_service()  # the stop's bound a user gets
        # name: (port, protocol, how much more than the port's queue the service reads ahead, what
        # the client reads as data)
        cases = {"raw": ("ttyS80", "RAW", 0, bytes), "telnet": ("ttyS81", "TELNET", READ_AHEAD, telnet_data)}
        runs = {}
        for seed, (name, (device_name, protocol, read_ahead, data_of)) in enumerate(cases.items()):
            master, client = self.server(name, device_name, protocol)
            runs[name] = {"master": master, "client": client, "data_of": data_of, "read_ahead": read_ahead,
                          "device": self.device_writes(master, 2 * seed),
                          "sender": self.client_sends(client, 2 * seed + 1)}
        for name, run in runs.items():
            self.wait_send_queue_full(name)
            self.wait_port_queue_full(name, run["read_ahead"])
        for run in runs.values():
            for writer in (run["device"], run["sender"]):
                writer.stop.set()
                writer.join(WAIT)
        for name, run in runs.items():
            run["taken"] = self.counts(name)  # nothing moves any more: each queue waits for a stopped side

        signalled = self.signal_stop()
        pause(1.0)
        self.assertFalse(self.ended(), "the service ended before its sides resumed")
        for run in runs.values():
            master = run["master"]
            run["at_client"] = Collector(run["client"].recv, run["client"], self.ended)
            run["at_device"] = Collector(lambda n, fd=master: os.read(fd, n), master, self.ended)
            run["at_client"].start()
            run["at_device"].start()
        code, took, err = self.wait_end(signalled)

        self.assertEqual(code, 0, err)
        self.assertLess(took, DEFAULT_BOUND, "the stop took %.1f s" % took)
        self.assertEqual(self.gave_up(), [])
        for name, run in runs.items():
            with self.subTest(name):
                run["at_client"].join(WAIT)
                run["at_device"].join(WAIT)
                taken, device, sender = run["taken"], run["device"], run["sender"]
                # device -> client: every byte the service read from the port (and those it had
                # read ahead), in order, and nothing the device did not write.
                got = run["data_of"](bytes(run["at_client"].got))
                self.assertGreaterEqual(len(got), taken["from_port"])
                self.assertLessEqual(len(got), device.written)
                self.assertTrue(got == device.data[:len(got)], "the client's bytes differ from the device's")
                # client -> device: every byte the service read from the client, in order; not more
                # than the client sent.
                got = bytes(run["at_device"].got)
                self.assertGreaterEqual(len(got), taken["from_client"])
                self.assertLessEqual(len(got), sender.written)
                self.assertTrue(got == sender.data[:len(got)], "the device's bytes differ from the client's")

    def test_sides_that_never_resume_are_given_up_at_the_bound_with_one_line_each(self):
        bound_ms = 2000
        self.start_service({"PVX_STOP_DRAIN_MS": str(bound_ms)})
        # One connection whose device takes nothing, one whose client takes nothing.
        device_master, sender_client = self.server("deaf", "ttyS82")
        master, reader_client = self.server("mute", "ttyS83")
        sender = self.client_sends(sender_client, 3)
        device = self.device_writes(master, 4)
        self.wait_port_queue_full("deaf")
        self.wait_send_queue_full("mute")
        sender.stop.set()
        device.stop.set()
        sender.join(WAIT)
        device.join(WAIT)
        deaf = self.counts("deaf")

        signalled = self.signal_stop()
        code, took, err = self.wait_end(signalled)

        self.assertEqual(code, 0, err)
        # Given up at the bound, both at once.
        self.assertGreaterEqual(took, bound_ms / 1000)
        self.assertLess(took, 2 * bound_ms / 1000 - 0.5, "the stop took %.1f s" % took)
        lines = self.gave_up()
        self.assertEqual(sorted(line[0] for line in lines), ["deaf", "mute"], lines)
        by_name = {line[0]: line for line in lines}
        _, waited, to_port, port, to_network, unacknowledged = by_name["deaf"]
        self.assertEqual((waited, port, to_network, unacknowledged), (str(bound_ms), "ttyS82", "0", "0"))
        # The port's queue: what the service read from the client and the device did not take.
        self.assertGreater(int(to_port), PORT_QUEUE // 2)
        self.assertLessEqual(int(to_port), sender.written - deaf["to_device"])
        # Every byte the service took and did not deliver is counted: what the device finds in the
        # pty once the service has ended reached it, and the count is the rest.
        reached = self.read_to_end(device_master)
        self.assertEqual(reached, sender.data[:len(reached)])
        self.assertEqual(int(to_port) + len(reached), deaf["from_client"],
                         "%d bytes counted, %d reached the device" % (int(to_port), len(reached)))
        # The client's send queue and what the port had read (or, as far as the kernel took them
        # meanwhile, sent and not acknowledged).
        _, waited, to_port, port, to_network, unacknowledged = by_name["mute"]
        self.assertEqual((waited, to_port, port), (str(bound_ms), "0", "ttyS83"))
        self.assertGreater(int(unacknowledged), 0)
        self.assertGreaterEqual(int(to_network) + int(unacknowledged), SEND_QUEUE - KIB)

    def test_changes_that_wait_behind_the_bytes_are_no_bytes_of_the_count(self):
        # A Telnet client's settings changes wait in the port's queue behind its bytes while the
        # device takes nothing; the stop counts the bytes it drops, and only them.
        self.start_service({"PVX_STOP_DRAIN_MS": "1000"})
        master, client = self.server("deaf", "ttyS84", "TELNET")
        client.setblocking(True)
        data = without_iac(random.Random(5).randbytes(160 * KIB))[:128 * KIB]
        change = bytes([IAC, SB, 44, 1]) + struct.pack(">I", 19200) + bytes([IAC, SE])  # SET-BAUDRATE
        pieces = [data[at:at + 32 * KIB] for at in range(0, len(data), 32 * KIB)]
        for piece in pieces:
            client.sendall(piece + change)
        wire = len(data) + len(pieces) * len(change)
        self.wait_counts("deaf", lambda c: c["from_client"] >= wire, "all of the client's bytes taken")

        code, _, err = self.wait_end(self.signal_stop())

        self.assertEqual(code, 0, err)
        lines = self.gave_up()
        self.assertEqual([line[0] for line in lines], ["deaf"], lines)
        to_port = int(lines[0][2])
        reached = self.read_to_end(master)
        self.assertEqual(reached, data[:len(reached)])
        self.assertEqual(to_port + len(reached), len(data),
                         "%d bytes counted, %d reached the device, %d sent" % (to_port, len(reached), len(data)))


if __name__ == "__main__":
    unittest.main()
