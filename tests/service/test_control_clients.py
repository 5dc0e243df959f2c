"""The control socket of the real pvx_serv against clients that stall: one that never sends, one
that sends half a message, one that trickles a message without end, one that takes its reply and
stays, and one that never reads its replies. Each gives its place up at its own limit (shortened
through PVX_CONTROL_IDLE_MS, PVX_CONTROL_MESSAGE_MS and PVX_CONTROL_REPLY_MS), never before it,
with its reason in the log, while a client that tries again and again is served."""
import os
import select
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, op, read_reply, reply_type  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

IDLE_MS, MESSAGE_MS, REPLY_MS = 3000, 500, 500
BUSY = "The service is serving another client"
# Asked in one go and never read: their replies fill the socket long before the last is written.
PIPELINED = (op("GETOPTION", body='<option name="on-mirror-request"/>') * 4000).encode()


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(WAIT)
    s.connect(path)
    return s


def send_quietly(s, data):
    """Sends what the service takes; it may close the connection meanwhile."""
    try:
        s.sendall(data)
    except OSError:
        pass


def never_sends(s, stop):
    pass


def half_a_message(s, stop):
    s.sendall(op("GETLIST")[:20].encode())


def trickles(s, stop):
    """A byte every 50 ms until the service closes the connection."""
    message = op("GETLIST").encode() * 100
    for i in range(len(message)):
        if stop.wait(0.05):
            return
        try:
            s.sendall(message[i:i + 1])
        except OSError:
            return


def takes_its_reply_and_stays(s, stop):
    s.sendall(op("GETLIST").encode())
    read_reply(s)


def never_reads(s, stop):
    send_quietly(s, PIPELINED)


class ControlClients(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="pvx-control-")
        self.service = LoggedService(self.tmp.name, extra={
            "PVX_CONTROL_IDLE_MS": str(IDLE_MS), "PVX_CONTROL_MESSAGE_MS": str(MESSAGE_MS),
            "PVX_CONTROL_REPLY_MS": str(REPLY_MS)}).start()

    def tearDown(self):
        self.service.stop()
        self.tmp.cleanup()

    def served_after(self, began):
        """Asks GETLIST again and again (refusals and a full queue included) until it is answered;
        the seconds from `began` to the answer."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                with connect(self.service.control) as s:
                    s.sendall(op("GETLIST").encode())
                    reply = read_reply(s)
                kind, what, _ = reply_type(reply.decode())
                if kind == "LIST":
                    return time.monotonic() - began
                self.assertEqual(what, BUSY)
            except OSError:
                pass  # refused while the queue was full, or closed by the refusal: again
            select.select([], [], [], 0.02)
        self.fail("the waiting client was never served")

    def test_each_stalling_client_gives_way_at_its_limit(self):
        cases = [  # what the client does, its limit in ms, the log line that says why it went
            (never_sends, IDLE_MS, "it sent nothing for %d ms" % IDLE_MS),
            (half_a_message, MESSAGE_MS, "its message was not complete within %d ms" % MESSAGE_MS),
            (trickles, MESSAGE_MS, "its message was not complete within %d ms" % MESSAGE_MS),
            (takes_its_reply_and_stays, IDLE_MS, "it sent nothing for %d ms" % IDLE_MS),
            (never_reads, REPLY_MS, "The reply to a control request was not delivered"),
        ]
        for number, (act, limit_ms, reason) in enumerate(cases, 1):
            with self.subTest(act.__name__):
                stop = threading.Event()
                began = time.monotonic()
                stalling = connect(self.service.control)
                acting = threading.Thread(target=act, args=(stalling, stop), daemon=True)
                acting.start()
                try:
                    waited = self.served_after(began)
                finally:
                    stop.set()
                    acting.join(WAIT)
                    stalling.close()
                self.assertGreaterEqual(waited, limit_ms / 1000)
                lines = self.service.wait_log(reason, sum(reason == c[2] for c in cases[:number]))
                dropped = [line for line in lines if "A control client was dropped" in line or
                           "The reply to a control request was not delivered" in line]
                self.assertEqual(len(dropped), number, dropped)  # this client's line, one for each
                self.assertIn(reason, dropped[-1])


if __name__ == "__main__":
    unittest.main()
