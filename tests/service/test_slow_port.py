"""The real pvx_serv between Telnet peers and serial ports that take bytes slowly or not at all:
a device that stops for 15 s (it reads nothing, or holds XOFF) gets every byte afterwards while its
peer's commands are answered meanwhile; an application that writes 64 KiB into a virtual port
before it reads gets all of it back through pyserial's RFC 2217 example server within seconds; and
a device that takes 8 KiB/s still has its own bytes at the client within a second while the
client's megabyte waits for it."""
import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

import serial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port, read_exactly, wait_until  # noqa: E402
from telnet_peer import open_rfc2217  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

KIB = 1024
XON, XOFF = b"\x11", b"\x13"

TELNET_SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>TELNET</type></protocol><port><name>%s</name></port>'
                 '</connection>')
TELNET_CLIENT = ('<connection><type>CLIENT</type><name>tc</name><network><host name="127.0.0.1" '
                 'port="%d"/></network><protocol><type>TELNET</type><reconnect enable="1" '
                 'timeout="50"/></protocol><port><type>Virtual</type><name>COM5</name></port>'
                 '</connection>')


def payload(size, seed):
    """Bytes no shorter run of which repeats: a hole or a swap shows."""
    return random.Random(seed).randbytes(size)


def pause(seconds):
    """The scenario's own pace (a device that stops, one that reads slowly): not a wait for an
    event."""
    select.select([], [], [], seconds)


def pty_absorbs():
    """How many bytes a pty takes from its slave side while nobody reads its master: what a
    stopped device would take before the service's writes to it stop."""
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        os.set_blocking(slave, False)
        total = 0
        while True:
            try:
                total += os.write(slave, bytes(4096))
            except BlockingIOError:
                return total
    finally:
        os.close(slave)
        os.close(master)


class ServiceCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()
        self.masters = []

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        for master in self.masters:
            os.close(master)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def device(self, name):
        master, _ = pty_port(os.path.join(self.root, "dev"), name)
        self.masters.append(master)
        return master

    def telnet_server(self, name, device):
        port = free_port()
        self.assertEqual(self.service.add(TELNET_SERVER % (name, port, device)), ("SUCCESS", None))
        return port


class StoppedDevice(ServiceCase):
    STOP = 15.0  # seconds: longer than any give-up a port write ever had

    def stopped(self, name, tcp, master, xoff, data, outcome):
        """One device that stops while `data` comes for it; `outcome` gets what the test checks."""
        client = open_rfc2217(tcp, baudrate=115200, xonxoff=xoff)
        try:
            if xoff:
                os.write(master, XOFF)  # the port's flow control holds its output from now on
            client.write(data)
            started = time.monotonic()
            # Commands behind the data: each is answered, or pyserial raises after 3 s.
            client.dtr = False
            client.dtr = True
            client.reset_input_buffer()
            outcome["answered in"] = time.monotonic() - started
            pause(max(0.0, started + self.STOP - time.monotonic()))
            if xoff:
                os.write(master, XON)
            outcome["got"] = read_exactly(master, len(data))
        except Exception as e:  # noqa: BLE001 (reported by the test thread)
            outcome["error"] = repr(e)
        finally:
            client.close()

    def test_a_stopped_device_gets_every_byte_afterwards_and_commands_are_answered_meanwhile(self):
        # A device that reads nothing gets 64 KiB more than its pty takes; one held by XOFF takes
        # nothing at all. Both stop at once, so the test lasts one stop.
        cases = {"no reads": (False, pty_absorbs() + 64 * KIB), "XOFF": (True, 64 * KIB)}
        runs = []
        for i, (name, (xoff, size)) in enumerate(cases.items()):
            device = "ttyS7%d" % i
            master = self.device(device)
            tcp = self.telnet_server("tn%d" % i, device)
            data, outcome = payload(size, i), {}
            thread = threading.Thread(target=self.stopped,
                                      args=(name, tcp, master, xoff, data, outcome))
            thread.start()
            runs.append((name, data, outcome, thread))
        for name, data, outcome, thread in runs:
            thread.join(self.STOP + 3 * WAIT)
            with self.subTest(name):
                self.assertNotIn("error", outcome)
                self.assertLess(outcome["answered in"], 3.0)
                got = outcome["got"]
                self.assertEqual(len(got), len(data))
                self.assertTrue(got == data, "the bytes differ")


class ApplicationWritesBeforeItReads(ServiceCase):
    def example_server(self):
        """pyserial's RFC 2217 example server on loop:// (it sends back what it gets), listening on
        loopback only; its TCP port."""
        port = free_port()
        run = ("import runpy, socket, sys\n"
               "bind = socket.socket.bind\n"
               "socket.socket.bind = lambda s, a: bind(s, ('127.0.0.1', a[1]))\n"
               "sys.argv = ['rfc2217_server.py', '-p', sys.argv[1], 'loop://']\n"
               "runpy.run_path('/usr/share/doc/python3-serial/examples/rfc2217_server.py',"
               " run_name='__main__')\n")
        server = subprocess.Popen(["/usr/bin/python3", "-c", run, str(port)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait, WAIT)
        self.addCleanup(server.kill)
        return port

    def test_sixty_four_kibibytes_come_back_within_seconds(self):
        port = self.example_server()
        self.assertEqual(self.service.add(TELNET_CLIENT % port), ("SUCCESS", None))
        app_path = os.path.join(self.root, "vport", "COM5")
        self.assertTrue(wait_until(lambda: os.path.islink(app_path)), "no virtual port")
        self.assertTrue(wait_until(self.connected), "the client did not connect")
        data = payload(64 * KIB, 7)
        with serial.Serial(app_path, baudrate=115200, timeout=WAIT, write_timeout=WAIT) as app:
            started = time.monotonic()
            # All of it before reading a byte, at a pace (as a line would set it) that lets the
            # first bytes come back while the rest is still being written.
            for offset in range(0, len(data), KIB):
                app.write(data[offset:offset + KIB])
                pause(0.01)
            got = app.read(len(data))
            took = time.monotonic() - started
        self.assertEqual(len(got), len(data))
        self.assertTrue(got == data, "the bytes differ")
        self.assertLess(took, 10.0)

    def connected(self):
        status = self.service.status("tc")
        host = None if status is None else status.find("remotehost")
        return host is not None and host.get("state") == "1"


class SlowDevice(ServiceCase):
    RATE = 8 * KIB  # bytes a second the device takes
    PHASE = 4.0     # seconds of the slow phase
    TICK = 0.125    # seconds between the device's reads (RATE * TICK bytes each)

    def test_the_devices_own_bytes_reach_the_client_within_a_second(self):
        master = self.device("ttyS72")
        tcp = self.telnet_server("tn", "ttyS72")
        data = payload(1024 * KIB, 3)
        client = socket.create_connection(("127.0.0.1", tcp), timeout=WAIT)
        self.addCleanup(client.close)
        arrived, sent = {}, {}
        done = threading.Event()

        def receive():
            stream = b""
            while not done.is_set():
                ready, _, _ = select.select([client], [], [], 0.05)
                if not ready:
                    continue
                chunk = client.recv(65536)
                if not chunk:
                    return
                stream += chunk
                now = time.monotonic()
                for seq in list(sent):
                    if seq not in arrived and (b"<%03d>" % seq) in stream:
                        arrived[seq] = now

        reader = threading.Thread(target=receive, daemon=True)
        reader.start()
        writer = threading.Thread(target=lambda: client.sendall(data.replace(b"\xff", b"\xff\xff")),
                                  daemon=True)
        writer.start()

        got = b""
        start = time.monotonic()
        tick = 0
        while time.monotonic() - start < self.PHASE:
            tick += 1
            pause(max(0.0, start + tick * self.TICK - time.monotonic()))
            ready, _, _ = select.select([master], [], [], 0)
            if ready:
                got += os.read(master, int(self.RATE * self.TICK))
            if tick % 2 == 0:  # a marker every quarter of a second
                seq = tick // 2
                sent[seq] = time.monotonic()
                os.write(master, b"<%03d>" % seq)
        got += read_exactly(master, len(data) - len(got))  # the device speeds up
        writer.join(WAIT)
        self.assertTrue(wait_until(lambda: len(arrived) == len(sent)), "markers lost")
        done.set()
        reader.join(WAIT)

        late = max(arrived[seq] - sent[seq] for seq in sent)
        self.assertLess(late, 1.0)
        self.assertEqual(len(got), len(data))
        self.assertTrue(got == data, "the bytes differ")


if __name__ == "__main__":
    unittest.main()
