"""Many virtual ports in the real pvx_serv run: hundreds up at once (more than the user's inotify
instances, and more descriptors than the usual soft limit of 1024), each working for its own
application; and a port that cannot be made, retried with one line in twenty attempts."""
import os
import resource
import socket
import tempfile
import termios
import tty
import unittest

from service_process import WAIT, Service, recv_exactly, wait_until


def client_on_virtual(name, port, listen_port, open_condition=True):
    return ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
            '</network><port><type>Virtual</type><name>%s</name></port><protocol><type>RAW</type>'
            '<portopencondition enable="%d"/></protocol></connection>'
            % (name, listen_port, port, 1 if open_condition else 0))


def inotify_instances(pid):
    fd_dir = "/proc/%d/fd" % pid
    count = 0
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == "anon_inode:inotify":
                count += 1
        except FileNotFoundError:
            pass
    return count


class LoggedService(Service):
    """pvx_serv logging events and port diagnostics (levels 1 and 8) to <root>/pvx.log."""

    def __init__(self, root):
        super().__init__(root)
        self.log_path = os.path.join(root, "pvx.log")
        registry = os.path.join(root, "state", "registry")
        os.makedirs(registry, exist_ok=True)
        with open(os.path.join(registry, "LogFile.val"), "w") as f:
            f.write("sz\n" + self.log_path)
        with open(os.path.join(registry, "LogLevel.val"), "w") as f:
            f.write("dword\n9")

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class VirtualPorts(unittest.TestCase):
    PORTS = 300

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.makedirs(os.path.join(self.root, "dev"))
        self.listener = self.listen()
        self.service = LoggedService(self.root)

    def listen(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.settimeout(WAIT)
        self.addCleanup(listener.close)
        return listener

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def vport(self, name):
        return os.path.join(self.root, "vport", name)

    def open_application(self, name):
        fd = os.open(self.vport(name), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        self.addCleanup(os.close, fd)
        return fd

    def state_of(self, name):
        return self.service.status(name).find("port").get("state")

    def test_hundreds_of_ports_come_up_and_each_serves_its_application(self):
        # Started with a soft limit on descriptors below what the ports need (three each): the
        # service raises its own to the hard limit.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4 * self.PORTS:
            self.skipTest("the hard limit on descriptors is below %d" % (4 * self.PORTS))
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(2 * self.PORTS, soft), hard))
        try:
            self.service.start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

        # Each port whose application is tried calls a listener of its own: a client calls again
        # five seconds after its peer closed, and that call must never pass for the next port's.
        tried = (0, self.PORTS // 2, self.PORTS - 1)
        listeners = {i: self.listen() for i in tried}
        names = ["V%03d" % i for i in range(self.PORTS)]
        for i, name in enumerate(names):
            listen_port = listeners.get(i, self.listener).getsockname()[1]
            self.assertEqual(self.service.add(client_on_virtual("c%03d" % i, name, listen_port)),
                             ("SUCCESS", None), name)
        missing = lambda: [n for n in names if not os.path.islink(self.vport(n))]
        self.assertTrue(wait_until(lambda: not missing()), "ports never made: %s" % missing()[:10])
        self.assertLessEqual(inotify_instances(self.service.proc.pid), 1)

        # The first, a middle and the last port each carry their own application's bytes.
        for i in tried:
            with self.subTest(port=names[i]):
                app = self.open_application(names[i])
                self.assertTrue(wait_until(lambda: self.state_of("c%03d" % i) == "2"),
                                "the application on %s was not seen" % names[i])
                peer, _ = listeners[i].accept()
                with peer:
                    peer.settimeout(WAIT)
                    os.write(app, names[i].encode())
                    self.assertEqual(recv_exactly(peer, 4), names[i].encode())
        failures = [l for l in self.service.log_lines() if "error" in l or "could not" in l]
        self.assertEqual(failures, [])

    def test_a_port_that_cannot_be_made_is_retried_with_one_line_in_twenty_attempts(self):
        # Something that is not ours holds the port's name until the first attempt was logged.
        os.makedirs(os.path.join(self.root, "vport"))
        with open(self.vport("BUSY"), "w") as f:
            f.write("not a port")
        self.service.start()
        listen_port = self.listener.getsockname()[1]
        self.assertEqual(self.service.add(client_on_virtual("busy", "BUSY", listen_port, False)),
                         ("SUCCESS", None))
        logged = lambda: any("busy: could not open serial port: BUSY" in l
                             for l in self.service.log_lines())
        self.assertTrue(wait_until(logged), "\n".join(self.service.log_lines()))
        os.unlink(self.vport("BUSY"))
        # The next attempt, well within twenty, makes the port.
        made = lambda: any("SetupWaitThread ok BUSY" in l for l in self.service.log_lines())
        self.assertTrue(wait_until(made), "\n".join(self.service.log_lines()))
        self.assertTrue(os.path.islink(self.vport("BUSY")))
        lines = [l for l in self.service.log_lines() if "BUSY" in l]
        failed = [l for l in lines if "error" in l or "could not" in l]
        # One line for the connection's event, one with the port's reason: nothing per attempt.
        self.assertEqual(len(failed), 2, "\n".join(lines))
        self.assertTrue(any("Create error BUSY" in l and "File exists" in l for l in failed), failed)


if __name__ == "__main__":
    unittest.main()
