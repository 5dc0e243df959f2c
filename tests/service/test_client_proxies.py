"""Client connections through real proxies (tinyproxy, microsocks) and to refusing hosts, through
the real pvx_serv: an IPv6 host is reached through an HTTP proxy that does not resolve names; a
host that cannot be connected shows why in its GETSTAT entry and in one log line however often it
is retried, and its recovery clears the entry; SOCKS4 with an IPv6 host is refused at ADD."""
import os
import socket
import sys
import subprocess
import tempfile
import termios
import threading
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import WAIT, free_port, listening, read_exactly, wait_until  # noqa: E402
from test_mirror import LoggedService  # noqa: E402

CLIENT = ('<connection><type>CLIENT</type><name>%(name)s</name><network>'
          '<host name="%(host)s" port="%(port)d"/></network>'
          '<port><type>Virtual</type><name>%(com)s</name></port>'
          '<protocol><type>RAW</type><access write="4" read="4"/>'
          '<reconnect enable="1" timeout="100"/></protocol>%(proxy)s</connection>')


def proxy_element(kind, port, dns=0, user=None, password=None):
    auth = ""
    if user is not None:
        scrambled = "".join("%02x" % (b ^ 0x5A) for b in password.encode())
        auth = '<auth user="%s" pwd="%s"/>' % (user, scrambled)
    return ('<proxy type="%s" dns="%d"><host name="127.0.0.1" port="%d"/>%s</proxy>'
            % (kind, dns, port, auth))


class ClientProxies(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.service = LoggedService(self.root, level=1).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def start(self, argv, port, name):
        log = open(os.path.join(self.root, name + ".log"), "w")
        self.addCleanup(log.close)
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        self.assertTrue(wait_until(lambda: listening(port) or proc.poll() is not None)
                        and proc.poll() is None, "%s did not start" % name)

    def tinyproxy(self, basic=None):
        port = free_port()
        conf = ("Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n" % port)
        if basic:
            conf += "BasicAuth %s %s\n" % basic
        path = os.path.join(self.root, "tinyproxy-%d.conf" % port)
        with open(path, "w") as f:
            f.write(conf)
        self.start(["tinyproxy", "-d", "-c", path], port, "tinyproxy-%d" % port)
        return port

    def microsocks(self, user, password):
        port = free_port()
        self.start(["microsocks", "-i", "127.0.0.1", "-p", str(port), "-u", user, "-P", password],
                   port, "microsocks-%d" % port)
        return port

    def host_entry(self, name):
        status = self.service.status(name)
        return status.find("remotehost") if status is not None else None

    def open_application(self, com):
        link = os.path.join(self.root, "vport", com)
        self.assertTrue(wait_until(lambda: os.path.islink(link)), "no virtual port " + com)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        self.addCleanup(os.close, fd)
        return fd

    def test_an_ipv6_host_through_an_http_proxy_that_resolves_nothing(self):
        target = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(target.close)
        target.bind(("::1", 0))
        target.listen(1)
        target.settimeout(WAIT)
        proxy = self.tinyproxy()
        self.assertEqual(self.service.add(CLIENT % dict(
            name="v6", host="::1", port=target.getsockname()[1], com="COM61",
            proxy=proxy_element("HTTP", proxy, dns=0))), ("SUCCESS", None))
        peer, _ = target.accept()
        self.addCleanup(peer.close)
        peer.settimeout(WAIT)
        self.assertTrue(wait_until(lambda: self.host_entry("v6").get("state") == "1"),
                        self.host_entry("v6").attrib)
        app = self.open_application("COM61")
        payload = os.urandom(256 << 10)
        got = bytearray()

        def relay():  # the peer sends back what it gets
            while len(got) < len(payload):
                chunk = peer.recv(65536)
                if not chunk:
                    return
                got.extend(chunk)
                peer.sendall(chunk)

        echo = threading.Thread(target=relay)
        echo.start()
        back = bytearray()
        reader = threading.Thread(target=lambda: back.extend(read_exactly(app, len(payload))))
        reader.start()
        written = 0
        while written < len(payload):
            written += os.write(app, payload[written:written + 4096])
        reader.join(WAIT * 2)
        echo.join(WAIT)
        self.assertEqual(len(got), len(payload))
        self.assertTrue(bytes(got) == payload, "the peer got other bytes")
        self.assertTrue(bytes(back) == payload, "the port got other bytes back")
        self.assertTrue(any("v6: Established connection with [::1]:%d" % target.getsockname()[1]
                            in line for line in self.service.log_lines()),
                        "\n".join(self.service.log_lines()))

    def test_failures_show_in_the_status_and_once_in_the_log(self):
        refusing = free_port()  # held without listening: connects are refused
        basic = self.tinyproxy(("pvxuser", "s3cret"))
        open_http = self.tinyproxy()
        socks = self.microsocks("pvxuser", "s3cret")
        cases = [  # name, proxy, code, what the reason holds
            ("http-password", proxy_element("HTTP", basic, user="pvxuser", password="nope"),
             "12033", '"HTTP/1.0 401 Unauthorized"'),
            ("http-refused", proxy_element("HTTP", open_http), "12033", "HTTP proxy answered"),
            ("socks-password", proxy_element("SOCKS5", socks, user="pvxuser", password="nope"),
             "12033", "SOCKS5 user name and password refused"),
            ("socks-refused", proxy_element("SOCKS5", socks, user="pvxuser", password="s3cret"),
             "12033", "SOCKS5 reply 0x05: connection refused"),
            ("direct-refused", "", "111", "Connection refused (111)"),
        ]
        for i, (name, proxy, _, _) in enumerate(cases):
            self.assertEqual(self.service.add(CLIENT % dict(
                name=name, host="127.0.0.1", port=refusing, com="COM7%d" % i, proxy=proxy)),
                ("SUCCESS", None))
        for name, _, code, reason in cases:
            # Retried every 100 ms: three failure times a second apart are many retries.
            seen = set()

            def failed_often():
                entry = self.host_entry(name)
                if entry is not None and entry.get("errortime"):
                    seen.add(entry.get("errortime"))
                return len(seen) >= 3

            self.assertTrue(wait_until(failed_often), (name, self.host_entry(name).attrib))
            entry = self.host_entry(name)
            self.assertEqual((name, entry.get("state"), entry.get("error")), (name, "0", code))
            self.assertIn(reason, entry.get("errortext"))
            lines = [l for l in self.service.log_lines() if "%s: Error: cannot connect" % name in l]
            self.assertEqual(len(lines), 1, (name, lines))
            self.assertIn("127.0.0.1:%d" % refusing, lines[0])
            self.assertIn(reason, lines[0])
        # The host comes up: it connects, its entry shows no failure, and nothing more was logged.
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", refusing))
        server.listen(8)
        self.assertTrue(wait_until(lambda: self.host_entry("direct-refused").get("state") == "1"))
        entry = self.host_entry("direct-refused")
        self.assertIsNone(entry.get("errortext"), entry.attrib)
        lines = [l for l in self.service.log_lines() if l.split("] ", 1)[-1].startswith(
            "direct-refused: ")]
        self.assertEqual([l.split("] ", 1)[1] for l in lines
                          if "cannot connect" in l or "Established" in l],
                         ["direct-refused: Error: cannot connect to 127.0.0.1:%d: Connection "
                          "refused (111)" % refusing,
                          "direct-refused: Established connection with 127.0.0.1:%d" % refusing])

    def test_socks4_with_an_ipv6_host_is_refused_with_the_reason(self):
        for host in ("::1", "fd00::1"):
            kind, what = self.service.add(CLIENT % dict(
                name="s4", host=host, port=5000, com="COM62", proxy=proxy_element("SOCKS4", 1080)))
            self.assertEqual(kind, "ERROR")
            self.assertIn("SOCKS4", what)
            self.assertIn(host, what)
        self.assertNotIn("s4", self.service.listed())
        # An IPv4 host or a name stays as it was.
        self.assertEqual(self.service.add(CLIENT % dict(
            name="s4", host="localhost", port=5000, com="COM62",
            proxy=proxy_element("SOCKS4", 1080))), ("SUCCESS", None))


if __name__ == "__main__":
    unittest.main()
