"""The real pvx_serv: console mode driven on its control socket, service mode against a fake
service manager socket, and the refusals of the command line."""
import os
import select
import signal
import socket
import tempfile
import unittest

from service_process import (WAIT, Service, free_port, notify_socket, op, pty_port, read_exactly, recv_exactly, reply_type,
                             wait_until)


SERVER = ('<connection><type>SERVER</type><name>%s</name><network><port>%d</port></network>'
          '<port><name>ttyS77</name></port></connection>')


CLIENT = ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="9"/>'
          '</network><port><name>ttyS78</name></port></connection>')


NO_CLIENTS = ('<connection><type>SERVER</type><name>%s</name><port><name>ttyS78</name></port>'
              '<protocol><type>RAW</type><maxconnections value="0"/></protocol></connection>')


class ConsoleMode(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_requests_on_the_control_socket(self):
        service = Service(self.root).start()
        try:
            cases = [
                (op("GETLIST"), "LIST"),
                (op("GETSTAT"), "STAT"),
                (op("GETSTAT", ' applyto="nobody"'), "STAT"),
                (op("getstat"), "ERROR"),
                (op("NOSUCH"), "ERROR"),
                ("<proto><operation type='GETLIST'><unclosed></operation></proto>", "ERROR"),
                (op("DELETE", body="<connection><name>nobody</name></connection>"), "SUCCESS"),
                (op("GETMIRRORLIST"), "LIST"),
                (op("SETOPTION", body='<option name="on-mirror-request" value="3"/>'), "SUCCESS"),
                (op("SETOPTION", body='<option name="on-mirror-request" value="9"/>'), "SUCCESS"),
            ]
            for request, expected in cases:
                with self.subTest(request=request):
                    self.assertEqual(reply_type(service.request(request))[0], expected)
            # A connection that cannot run (a server for no client): ADD is refused with a clear
            # text, nothing listed.
            kind, what, _ = reply_type(service.request(op("ADD", body=NO_CLIENTS % "srv")))
            self.assertEqual(kind, "ERROR")
            self.assertTrue(what.startswith("Error: 102."), what)
            self.assertEqual(service.listed(), [])
            self.assertEqual(os.listdir(os.path.join(self.root, "state", "registry")).count("Config"), 0)
        finally:
            code, err = service.stop(signal.SIGINT)
        self.assertEqual(code, 0, err)

        # The option was saved and comes back with the next run; 9 was refused.
        again = Service(self.root).start()
        try:
            _, _, option = reply_type(again.request(op("GETOPTION", body='<option name="on-mirror-request"/>')))
            self.assertEqual(option.find("option").get("value"), "3")
        finally:
            code, err = again.stop(signal.SIGTERM)
        self.assertEqual(code, 0, err)
        # The terminal it runs in closes (SIGHUP): it stops as cleanly.
        code, err = Service(self.root).start().stop(signal.SIGHUP)
        self.assertEqual(code, 0, err)

    def test_one_service_per_runtime_folder(self):
        first = Service(self.root).start()
        try:
            second = Service(self.root).start(wait_ready=False)
            _, err = second.proc.communicate(timeout=WAIT)
            self.assertEqual(second.proc.returncode, 1)
            self.assertIn("another service runs", err)
            self.assertEqual(reply_type(first.request(op("GETLIST")))[0], "LIST")
        finally:
            first.stop()

    def test_a_failed_start_is_an_error(self):
        # The runtime folder is a plain file: no control socket can be made there.
        blocked = os.path.join(self.root, "blocked")
        with open(blocked, "w") as f:
            f.write("x")
        service = Service(self.root, extra={"PVX_RUNTIME_DIR": blocked}).start(wait_ready=False)
        _, err = service.proc.communicate(timeout=WAIT)
        self.assertEqual(service.proc.returncode, 1)
        self.assertIn("could not start", err)


class CommandLine(unittest.TestCase):
    def test_modes(self):
        with tempfile.TemporaryDirectory() as root:
            # "run" is exact: any other first word is the console tool, which says it does not
            # know the word and lists its commands on standard error, and exits with 2 (a misuse);
            # no word outside systemd says what the program is, and exits with 2 as well.
            listing = "You can use any of the following commands"
            cases = [((), 2, "without a word this is the service under systemd"),
                     (("RUN",), 2, 'pvx_serv: unknown command "RUN"\n' + listing),
                     (("run ",), 2, 'pvx_serv: unknown command "run "\n' + listing)]
            for args, code, text in cases:
                with self.subTest(args=args):
                    service = Service(root, args=args).start(wait_ready=False)
                    out, err = service.proc.communicate(timeout=WAIT)
                    self.assertEqual(service.proc.returncode, code)
                    self.assertEqual(out, "")
                    self.assertIn(text, err)


class ServiceMode(unittest.TestCase):
    def test_notify_sequence(self):
        with tempfile.TemporaryDirectory() as root:
            path, manager = notify_socket(root)
            service = Service(root, args=(), extra={"NOTIFY_SOCKET": path}).start(wait_ready=False)
            try:
                self.assertEqual(manager.recv(4096), b"READY=1")
                self.assertEqual(reply_type(service.request(op("GETLIST")))[0], "LIST")
                service.proc.send_signal(signal.SIGTERM)
                self.assertEqual(manager.recv(4096), b"STOPPING=1")
                self.assertEqual(manager.recv(4096), b"EXTEND_TIMEOUT_USEC=300000000")
                service.proc.communicate(timeout=WAIT)
                self.assertEqual(service.proc.returncode, 0)
            finally:
                if service.proc.poll() is None:
                    service.proc.kill()
                    service.proc.communicate()
                manager.close()


SERVER_ON_PTY = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
          '<port><name>ttyS77</name></port></connection>')


def connect(port):
    """A client the service has accepted: it answers by closing when it refuses, so a short read
    with nothing waiting tells nothing; the caller exchanges bytes to be sure."""
    return socket.create_connection(("127.0.0.1", port), timeout=WAIT)


class ServerConnection(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.master, self.slave_path = pty_port(os.path.join(self.root, "dev"), "ttyS77")

    def tearDown(self):
        os.close(self.master)
        self.tmp.cleanup()

    def exchange(self, service, port):
        """A TCP client and the pty pass bytes both ways through the service, once its port is open:
        the port opens on its own thread after a start, an update or a restart, and bytes a client
        sends before that are not kept (no port buffer)."""
        def port_open():
            status = service.status("srv")
            return status is not None and status.find("port").get("state") == "2"
        self.assertTrue(wait_until(port_open), "the port did not open")
        with connect(port) as client:
            client.sendall(b"from client")
            self.assertEqual(read_exactly(self.master, 11), b"from client")
            os.write(self.master, b"from port")
            self.assertEqual(recv_exactly(client, 9), b"from port")

    def test_served_updated_kept_and_deleted(self):
        first_port, second_port = free_port(), free_port()
        service = Service(self.root).start()
        try:
            kind, what, _ = reply_type(service.request(op("ADD", body=SERVER_ON_PTY % ("srv", first_port))))
            self.assertEqual((kind, what), ("SUCCESS", None))
            self.assertEqual(service.listed(), ["srv"])
            self.exchange(service, first_port)

            # The counters follow the bytes a moment after they were delivered.
            status = None
            for _ in range(int(WAIT / 0.05)):
                status = service.status("srv")
                if status is not None and status.find("stat").get("recv") == "11":
                    break
                select.select([], [], [], 0.05)
            self.assertIsNotNone(status)
            self.assertEqual(status.find("port").findtext("name"), "ttyS77")
            self.assertEqual(status.find("port").get("state"), "2")
            self.assertEqual((status.find("stat").get("sent"), status.find("stat").get("recv")), ("9", "11"))
            self.assertEqual(status.find("serverstate").get("state"), "2")

            update = op("UPDATE", ' applyto="srv"', SERVER_ON_PTY % ("srv", second_port))
            self.assertEqual(reply_type(service.request(update))[0], "SUCCESS")
            self.exchange(service, second_port)
            with self.assertRaises(OSError):
                connect(first_port).close()
        finally:
            code, err = service.stop(signal.SIGTERM)
        self.assertEqual(code, 0, err)

        again = Service(self.root).start()
        try:
            # Stored connections come back a moment after the start.
            deadline_status = None
            for _ in range(int(WAIT / 0.05)):
                deadline_status = again.status("srv")
                if deadline_status is not None:
                    break
                select.select([], [], [], 0.05)
            self.assertIsNotNone(deadline_status)
            self.exchange(again, second_port)

            delete = op("DELETE", body="<connection><name>srv</name></connection>")
            self.assertEqual(reply_type(again.request(delete))[0], "SUCCESS")
            self.assertEqual(again.listed(), [])
            config = os.path.join(self.root, "state", "registry", "Config")
            self.assertEqual(os.listdir(config) if os.path.isdir(config) else [], [])
            with self.assertRaises(OSError):
                connect(second_port).close()
        finally:
            code, err = again.stop(signal.SIGTERM)
        self.assertEqual(code, 0, err)



if __name__ == "__main__":
    unittest.main()
