"""The real pvx_serv as a Telnet (RFC 2217) server on a pty whose device has stopped (it reads
nothing, or holds XOFF): a client's purge of the transmit buffer and its DTR query behind a
megabyte of data are answered at once, the client is asked to hold its data meanwhile and to go on
after the purge, and the device, once it moves again, gets none of the purged megabyte but what it
had taken itself before the purge, then the client's next bytes."""
import os
import random
import select
import signal
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, pty_port  # noqa: E402
from telnet_peer import COM_PORT, PeerConnection, com_port  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

MIB = 1024 * 1024
XON, XOFF = b"\x11", b"\x13"

# COM-port codes as the client sends them; the server answers with the code + 100.
SET_CONTROL, SUSPEND, RESUME, PURGE_DATA = 5, 8, 9, 12
ANSWER = 100
FLOW_XON_XOFF, QUERY_FLOW, QUERY_DTR, DTR_ON, DTR_OFF = 2, 0, 7, 8, 9
PURGE_TRANSMIT = 2

TELNET_SERVER = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                 '</network><protocol><type>TELNET</type></protocol><port><name>%s</name></port>'
                 '</connection>')


def read_until(fd, end):
    """What a pty master gives within the bound, up to and with `end`."""
    got = b""
    deadline = time.monotonic() + WAIT
    while not got.endswith(end):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, 65536)
    return got


class StoppedDevice(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root).start()

    def tearDown(self):
        code, err = self.service.stop(signal.SIGTERM)
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def answer(self, peer, code, after, values=None):
        """The index in peer.commands() of the first answer with `code` (and one of `values`)
        from index `after` on, once it came; None after WAIT."""
        def find(c):
            for i, (got, value) in enumerate(c.commands()[after:], after):
                if got == ANSWER + code and (values is None or value in values):
                    return i
            return None
        if not peer.wait(lambda c: find(c) is not None):
            return None
        return find(peer)

    def device_count(self, name):
        """The bytes the service has written to the device."""
        return int(self.service.status(name).find("stat").get("recv"))

    def test_purge_and_query_behind_a_megabyte_are_answered_at_once(self):
        for i, xoff in enumerate((False, True)):
            with self.subTest("XOFF" if xoff else "no reads"):
                self.stopped_device(i, xoff)

    def stopped_device(self, i, xoff):
        name, device = "tn%d" % i, "ttyS6%d" % i
        master, _ = pty_port(os.path.join(self.root, "dev"), device)
        self.addCleanup(os.close, master)
        tcp = free_port()
        self.assertEqual(self.service.add(TELNET_SERVER % (name, tcp, device)), ("SUCCESS", None))
        peer = PeerConnection(socket.create_connection(("127.0.0.1", tcp), timeout=WAIT))
        self.addCleanup(peer.close)
        # The option is on once the server answers a request.
        self.assertTrue(peer.wait(lambda c: ("DO", COM_PORT) in c.negotiations()))
        peer.send(com_port(SET_CONTROL, [FLOW_XON_XOFF if xoff else QUERY_FLOW]))
        self.assertIsNotNone(self.answer(peer, SET_CONTROL, 0))
        if xoff:
            os.write(master, XOFF)  # the port's flow control holds its output from now on

        data = random.Random(i).randbytes(MIB)
        start = len(peer.commands())
        started = time.monotonic()
        peer.send(data.replace(b"\xff", b"\xff\xff") + com_port(PURGE_DATA, [PURGE_TRANSMIT])
                  + com_port(SET_CONTROL, [QUERY_DTR]))
        purged = self.answer(peer, PURGE_DATA, start, [bytes([PURGE_TRANSMIT])])
        queried = self.answer(peer, SET_CONTROL, start, [bytes([DTR_ON]), bytes([DTR_OFF])])
        answered = time.monotonic() - started
        self.assertIsNotNone(purged, "the purge was not answered")
        self.assertIsNotNone(queried, "the DTR query was not answered")
        self.assertLess(answered, 3.0)
        # Asked to hold its data while the port was full, and to go on once the purge made room.
        suspended = self.answer(peer, SUSPEND, start)
        self.assertIsNotNone(suspended)
        self.assertLess(suspended, purged)
        self.assertIsNotNone(self.answer(peer, RESUME, purged))
        self.assertEqual([c for c, _ in peer.commands()].count(ANSWER + SUSPEND), 1)  # asked once

        # What the device had taken before the purge is all it may still get of the megabyte: the
        # rest was dropped. Then the client's next bytes.
        taken = self.device_count(name)
        self.assertLess(taken, len(data) // 4)
        marker = b"<after the purge>"
        peer.send(marker)
        if xoff:
            os.write(master, XON)
        got = read_until(master, marker)
        self.assertTrue(got.endswith(marker), "the bytes after the purge did not come")
        stale = got[:-len(marker)]
        self.assertLessEqual(len(stale), taken)
        self.assertTrue(data.startswith(stale), "the bytes before the marker are not the data's")


if __name__ == "__main__":
    unittest.main()
