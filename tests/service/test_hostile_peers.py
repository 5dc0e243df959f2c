"""The real pvx_serv against peers that do not play fair: thousands of silent connections on the
mirror port, one message listing a thousand hosts, and line breaks hidden in the texts of a
connection, from the control socket, a mirror request and the console alike."""
import errno
import os
import re
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_mirror import LoggedService, mirror  # noqa: E402
from service_process import BIN, WAIT, op, reply_type  # noqa: E402

SILENT = 2000
# A request that does not wait for any sender's deadline is served well within the 5 s that a
# silent sender is given for its first bytes.
SERVED_WITHIN = 4.5
LINE = re.compile(r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d  \[\d+\] ")


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        if hard != resource.RLIM_INFINITY and hard < needed:
            raise unittest.SkipTest("the hard descriptor limit %d is below %d" % (hard, needed))
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return soft, hard


def threads(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"^Threads:\s+(\d+)", status.read(), re.M).group(1))


class SilentCrowd:
    """`count` connections to the port that never send; each one the service drops is opened
    again at once, from the same source address, until stop()."""

    def __init__(self, port, sources, count):
        self.port, self.sources, self.count = port, sources, count
        self.selector = selectors.DefaultSelector()
        self.opened = 0
        self.connected = 0
        self.reopened = 0
        self.done = threading.Event()
        self.full = threading.Event()  # as many connections taken or dropped as the crowd has
        self.thread = threading.Thread(target=self.run)

    def open(self, source):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((source, 0))
            err = s.connect_ex(("127.0.0.1", self.port))
        except OSError as e:
            err = e.errno
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return False
        self.selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, source)
        self.opened += 1
        return True

    def run(self):
        for i in range(self.count):
            self.open(self.sources[i % len(self.sources)])
        while not self.done.is_set():
            for key, events in self.selector.select(0.1):
                s, source = key.fileobj, key.data
                if events & selectors.EVENT_READ or s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    # Dropped by the service (or refused): come back at once.
                    self.selector.unregister(s)
                    s.close()
                    self.reopened += 1
                    self.open(source)
                else:
                    self.connected += 1
                    self.selector.modify(s, selectors.EVENT_READ, source)
            if self.connected + self.reopened >= self.count:
                self.full.set()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(WAIT)


class HostileMirrorPeers(unittest.TestCase):
    def setUp(self):
        # The crowd's sockets are this process's own descriptors.
        self.limits = raise_descriptor_limit(SILENT + 1000)
        self.tmp = tempfile.TemporaryDirectory()
        self.service = None

    def tearDown(self):
        if self.service and self.service.proc.poll() is None:
            code, err = self.service.stop()
            self.assertEqual(code, 0, err)
        self.tmp.cleanup()
        resource.setrlimit(resource.RLIMIT_NOFILE, self.limits)

    def start(self, option):
        self.service = LoggedService(self.tmp.name).start()
        self.service.set_option(option)
        return self.service

    def test_a_real_request_is_served_while_silent_connections_are_held_and_reopened(self):
        service = self.start(1)
        new = "New incoming mirror connection request from 127.0.0.1 "
        crowds = [
            # what, source addresses of the silent connections
            ("all from one address", ["127.0.2.1"]),
            ("from 250 addresses, 8 each", ["127.0.3.%d" % i for i in range(1, 251)]),
        ]
        for served, (what, sources) in enumerate(crowds, start=1):
            with self.subTest(what), SilentCrowd(service.mirror_port, sources, SILENT) as crowd:
                self.assertTrue(crowd.full.wait(WAIT), "the listener took only %d of the crowd's connections"
                                % (crowd.connected + crowd.reopened))
                began = time.monotonic()
                service.send([mirror(com="ttyS%d" % served)])
                service.wait_log(new, served)
                elapsed = time.monotonic() - began
                self.assertLess(elapsed, SERVED_WITHIN, "the request waited for the crowd")
                self.assertGreater(crowd.reopened, 0, "the service held every silent connection")
        self.assertEqual(len(service.pending()), 2)

    def test_a_request_listing_a_thousand_hosts_is_refused_everywhere(self):
        service = self.start(2)
        hosts = "".join('<host name="10.0.%d.%d" port="5001"/>' % (i // 250, i % 250 + 1) for i in range(1000))
        connection = ('<connection><type>CLIENT</type><name>many</name><network>%s</network>'
                      '<port><name>ttyS9</name></port></connection>' % hosts)
        text = "A connection may list at most 100 remote hosts"
        before = threads(service.proc.pid)

        service.send([op("MIRROR", body=connection.replace("<name>many</name>", ""))])
        service.wait_log("Mirror connection request from 127.0.0.1 was refused: " + text)
        self.assertEqual(service.add(connection), ("ERROR", text))
        kind, what, _ = reply_type(service.request(op("UPDATE", ' applyto="many"', connection)))
        self.assertEqual((kind, what), ("ERROR", text))
        console = subprocess.run([BIN, "ADD", "/XML=" + op("ADD", body=connection)], env=service.env,
                                 capture_output=True, text=True, timeout=WAIT)
        self.assertIn(text, console.stdout + console.stderr)

        self.assertEqual(service.listed(), [])
        self.assertEqual(threads(service.proc.pid), before)

    def test_a_flood_of_requests_accepted_automatically_stops_at_the_caps(self):
        service = self.start(2)
        pid = service.proc.pid
        per_sender, in_all = 16, 64
        made = [0]

        def send(source, text):
            """One request from the loopback address `source`; returns once the service has read it
            and closed the connection (the listener then handles it before any later sender)."""
            with socket.create_connection(("127.0.0.1", service.mirror_port), timeout=WAIT,
                                          source_address=(source, 0)) as s:
                s.sendall(text.encode())
                self.assertEqual(s.recv(1), b"")

        def flood(source, count):
            """count requests from source, each for a server on a port of its own; then a request
            that is no MIRROR marks the end."""
            for _ in range(count):
                made[0] += 1
                send(source, mirror(com="ttyS%d" % made[0]))
            send(source, op("GETLIST"))
            service.wait_log("Incorrect mirror connection request from " + source,
                             sum(s == source for s in marks) + 1)
            marks.append(source)

        marks = []
        flood("127.0.0.1", per_sender + 10)
        held = (threads(pid), len(os.listdir("/proc/%d/fd" % pid)))
        flood("127.0.0.1", 200)
        self.assertEqual((threads(pid), len(os.listdir("/proc/%d/fd" % pid))), held,
                         "refused requests left threads or descriptors behind")
        self.assertEqual(len(service.listed()), per_sender)
        service.wait_log("Incoming mirror connection request from 127.0.0.1 was refused: 16 "
                         "connections were made by its requests already")

        # Other senders fill the rest, up to the cap in all.
        for i in range(1, (in_all - per_sender) // per_sender + 1):
            flood("127.0.5.%d" % i, per_sender)
        flood("127.0.5.9", 20)
        self.assertEqual(len(service.listed()), in_all)

        code, err = service.stop()
        self.assertEqual(code, 0, err)
        refused = [line for line in service.log_lines() if "was refused" in line]
        self.assertEqual(len(refused), 1, refused)  # one burst: the first refusal, then a count
        counted = [line for line in service.log_lines() if "more incoming mirror" in line]
        self.assertEqual(len(counted), 1, counted)
        self.assertTrue(counted[0].endswith("%d more incoming mirror connection requests were refused: "
                                            "too many connections made by mirror requests"
                                            % (10 + 200 + 20 - 1)), counted)


# Each field of a connection that is one line of text, as the element carries it; %s is the text.
FIELDS = [
    ("connection name", '<name>a%sb</name><port><name>COM1</name></port>'),
    ("COM port name", '<name>n</name><port><name>COM%s1</name></port>'),
    ("remote host name", '<name>n</name><port><name>COM1</name></port>'
                         '<network><host name="h%s" port="1"/></network>'),
    ("proxy host", '<name>n</name><port><name>COM1</name></port>'
                   '<proxy type="SOCKS5"><host name="p%s" port="1080"/></proxy>'),
    ("proxy user", '<name>n</name><port><name>COM1</name></port>'
                   '<proxy type="SOCKS5"><host name="p" port="1080"/><auth user="u%s"/></proxy>'),
    ("proxy password", '<name>n</name><port><name>COM1</name></port>'
                       '<proxy type="SOCKS5"><host name="p" port="1080"/><auth user="u" pwd="{pw}"/></proxy>'),
    ("authentication password", '<name>n</name><port><name>COM1</name></port>'
                                '<security><auth enable="1" pwd="{pw}"/></security>'),
]
BREAKS = [("LF", "\n", "&#10;"), ("CR", "\r", "&#13;"), ("U+2028", "\u2028", "&#8232;"),
          ("U+0085", "\u0085", "&#133;"), ("TAB", "\t", "&#9;")]
# What a line break in a field would start, were it written as it stands.
FORGED = "01/01/2026 00:00:00  [999] Service is running"


def scrambled(password):
    return "".join("%02x" % (b ^ 0x5A) for b in password.encode())


def connection(template, raw, reference):
    if "{pw}" in template:
        body = template.replace("{pw}", scrambled("pw" + raw + FORGED))
    else:
        body = template % (reference + FORGED)
    return "<connection><type>CLIENT</type>%s</connection>" % body


class LineBreaksInTexts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.service = LoggedService(self.tmp.name).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def test_every_field_refuses_line_breaks_and_no_line_is_forged(self):
        service = self.service
        service.set_option(2)
        for field, template in FIELDS:
            text = "The %s must not contain line breaks or other control characters" % field
            for count, (what, raw, reference) in enumerate(BREAKS, start=1):
                with self.subTest(field=field, text=what):
                    element = connection(template, raw, reference)
                    self.assertEqual(service.add(element), ("ERROR", text))
                    if field != "connection name":  # a mirror request's name is never read
                        service.send([op("MIRROR", body=element)])
                        service.wait_log("Mirror connection request from 127.0.0.1 was refused: " + text, count)
        self.assertEqual(service.listed(), [])

        with open(service.log_path, "rb") as log:
            lines = log.read().decode("utf-8", "replace").split("\r\n")
        self.assertEqual(lines[-1], "")
        for line in lines[:-1]:
            self.assertRegex(line, LINE)
            self.assertNotIn("\n", line)
        self.assertFalse(any(FORGED in line for line in lines), "a refused text reached the log")


if __name__ == "__main__":
    unittest.main()
