"""The real pvx_serv run for black-box tests, with every location in a temporary folder, and the
small helpers those tests share: free ports, control requests and their replies, pty ports, and
bounded reads and waits."""
import errno
import os
import pty
import select
import signal
import socket
import subprocess
import time
import threading
import tty
import xml.etree.ElementTree as ET

BIN = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "pvx_serv")
WAIT = 20  # seconds: the bound on every wait


_HELD = []  # the sockets holding the TCP ports free_port gave out, for the life of the process


def _bind_held(family, address):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    try:
        s.bind(address)
    except OSError:
        s.close()
        raise
    return s


def free_port(kind=socket.SOCK_STREAM):
    """A port no one else uses. A TCP port stays bound here on every address (IPv4 and, where the
    system has it, IPv6), without listening, until the process ends: nothing else on the machine
    can take it meanwhile, neither a bind to port 0 on any address (a peer binding 127.0.3.1:0
    before it connects included) nor an outgoing connection, while the service, which listens on
    every address with SO_REUSEADDR, listens on it and a connection to it before is refused.
    Held on loopback alone, the port could still be bound on another address, which keeps the
    service's listener out. A UDP port is merely picked (a held one would take the datagrams meant
    for the service)."""
    if kind != socket.SOCK_STREAM:
        with socket.socket(socket.AF_INET, kind) as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]
    for _ in range(20):
        v4 = _bind_held(socket.AF_INET, ("0.0.0.0", 0))
        port = v4.getsockname()[1]
        try:
            v6 = _bind_held(socket.AF_INET6, ("::", port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                v4.close()  # someone holds it on IPv6: another one
                continue
            v6 = None  # no IPv6 here
        _HELD.extend(s for s in (v4, v6) if s)
        return port
    raise OSError(errno.EADDRINUSE, "no port free on both IPv4 and IPv6")


def op(type_, attrs="", body=""):
    return '<proto version="6.0"><operation type="%s"%s>%s</operation></proto>' % (type_, attrs, body)


def reply_type(reply):
    """The reply's operation type, its "what" text and the operation element."""
    operation = ET.fromstring(reply).find("operation")
    return operation.get("type"), operation.findtext("what"), operation


def wait_until(condition, seconds=WAIT):
    """True once condition() holds; False when it still does not after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        select.select([], [], [], 0.01)
    return True


def connect(port):
    """A TCP client of 127.0.0.1:`port`, tried again while nothing listens there yet (a server
    listens a moment after its ADD is answered), for WAIT seconds at most."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            select.select([], [], [], 0.02)


def listening(port):
    """True while a TCP socket of this machine listens on `port`, over IPv4 or IPv6."""
    local = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)  # the heading
                if any(fields[1].endswith(local) and fields[3] == "0A"  # 0A: LISTEN
                       for fields in (line.split() for line in f)):
                    return True
        except FileNotFoundError:
            continue
    return False


def notify_socket(root):
    """A stand-in for the service manager's notify socket at <root>/notify: (its path, the bound
    datagram socket, which reads with a time-out of WAIT seconds)."""
    path = os.path.join(root, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(path)
    manager.settimeout(WAIT)
    return path, manager


def pty_port(dev, name):
    """A pty standing in for the real port <dev>/name (dev is made when missing); the slave is
    closed so that the service opens it alone. It is raw from the start, as a device is: a pty's
    default modes echo what the device sends back to it until the service has set its own, so a
    test would read its own bytes as if they came from the service. Returns the master and the
    slave's path."""
    os.makedirs(dev, exist_ok=True)
    master, slave = pty.openpty()
    slave_path = os.ttyname(slave)
    tty.setraw(slave)
    os.close(slave)
    os.symlink(slave_path, os.path.join(dev, name))
    return master, slave_path


class PtyDeviceReader(threading.Thread):
    """The device on a pty_port's master: reads `block` bytes at a time, then rests `gap` seconds,
    until stopped, and, when `echo`, sends what it read back; a closed slave (the service closed
    the port) is read again once reopened."""

    def __init__(self, master, block=64 * 1024, gap=0.0, echo=False):
        super().__init__(daemon=True)
        self.master, self.block, self.gap, self.echo = master, block, gap, echo
        self.got = bytearray()
        self.cond = threading.Condition()
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                chunk = os.read(self.master, self.block)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                self.stopped.wait(0.01)  # nobody holds the slave at the moment
                continue
            if self.echo:
                os.write(self.master, chunk)
            with self.cond:
                self.got += chunk
                self.cond.notify_all()
            if self.gap:
                self.stopped.wait(self.gap)

    def bytes(self):
        with self.cond:
            return bytes(self.got)

    def wait_for(self, count, seconds=WAIT):
        """What came once `count` bytes have (or what came in `seconds`)."""
        with self.cond:
            self.cond.wait_for(lambda: len(self.got) >= count, timeout=seconds)
            return bytes(self.got)

    def stop(self):
        self.stopped.set()
        self.join(WAIT)


def read_exactly(fd, count):
    """Reads count bytes from a descriptor within the bound; what came. On a pty master, EIO means
    no one holds the slave at the moment (a connection being replaced closes it and its successor
    opens it again): wait for it within the bound."""
    got = b""
    deadline = time.monotonic() + WAIT
    while len(got) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], WAIT)
        if not ready or time.monotonic() > deadline:
            break
        try:
            chunk = os.read(fd, count - len(got))
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            select.select([], [], [], 0.01)  # the master stays readable while the slave is closed
            continue
        if not chunk:
            break
        got += chunk
    return got


def recv_exactly(sock, count):
    got = b""
    while len(got) < count:
        chunk = sock.recv(count - len(got))
        if not chunk:
            break
        got += chunk
    return got


def locations_env(root):
    """This process's environment with every location of the programs in root (state, run, user,
    dev, vport, plugins), a free mirror port and no service manager."""
    env = dict(os.environ)
    for name, sub in (("STATE", "state"), ("RUNTIME", "run"), ("USER", "user"), ("DEV", "dev"),
                      ("VPORT", "vport"), ("PLUGIN", "plugins")):
        env["PVX_%s_DIR" % name] = os.path.join(root, sub)
    env["PVX_MIRROR_PORT"] = str(free_port())
    env.pop("NOTIFY_SOCKET", None)
    return env


def run_console(env, *words, timeout=WAIT):
    """pvx_serv run as the console tool with the words: (its exit code, what it printed on its
    standard output and error, in the order it wrote it; run_console_streams keeps them apart)."""
    done = subprocess.run([BIN, *words], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout)
    return done.returncode, done.stdout


def run_console_streams(env, *words, timeout=WAIT):
    """pvx_serv run as the console tool with the words: (its exit code, its standard output, its
    standard error)."""
    done = subprocess.run([BIN, *words], env=env, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def read_reply(sock):
    """The bytes of one control reply, read up to its "</proto>" (or the peer's close)."""
    chunks, tail = [], b""
    while not tail.rstrip().endswith(b"</proto>"):
        chunk = sock.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
        tail = (tail + chunk)[-16:]
    return b"".join(chunks)


class Service:
    """pvx_serv with every location in a temporary folder and a mirror port of its own; `extra`
    sets more variables, or unsets those given as None."""

    def __init__(self, root, args=("run",), extra=None):
        self.root = root
        self.env = locations_env(root)
        for name, value in (extra or {}).items():  # None unsets: the program's default
            if value is None:
                self.env.pop(name, None)
            else:
                self.env[name] = value
        self.args = args
        self.prefix = ()  # words run before the program, e.g. to enter another mount namespace
        self.proc = None

    @property
    def control(self):
        return os.path.join(self.root, "run", "PVX_PIPE6")

    def start(self, wait_ready=True):
        self.proc = subprocess.Popen([*self.prefix, BIN, *self.args], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.start_lines = []
        if wait_ready:
            # The console mode says where its control socket is once it answers; the lines before
            # it are about the stored connections (start_lines).
            # Read a byte at a time, past no line end: what follows stays for communicate().
            deadline = time.monotonic() + WAIT
            fd = self.proc.stderr.fileno()
            line = b""
            while True:
                ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
                assert ready, "pvx_serv did not start: %s" % "".join(self.start_lines)
                byte = os.read(fd, 1)
                assert byte, "pvx_serv ended: %s" % "".join(self.start_lines)
                line += byte
                if byte != b"\n":
                    continue
                text, line = line.decode(errors="replace"), b""
                if "control socket" in text:
                    break
                self.start_lines.append(text)
        return self

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, err

    def request(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(WAIT)
            # One client at a time: the socket is back a moment after the previous client left.
            deadline = time.monotonic() + WAIT
            while True:
                try:
                    s.connect(self.control)
                    break
                except (ConnectionRefusedError, FileNotFoundError):
                    if time.monotonic() > deadline:
                        raise
                    select.select([], [], [], 0.01)
            s.sendall(text.encode())
            return read_reply(s).decode()

    def add(self, connection):
        """Adds a connection; the reply's type and "what" text."""
        return reply_type(self.request(op("ADD", body=connection)))[:2]

    def listed(self):
        """The names of the connections, in the service's order."""
        _, _, listing = reply_type(self.request(op("GETLIST")))
        return [c.findtext("name") for c in listing.findall("connection")]

    def status(self, name):
        """The status element of the connection called name; None when it is not listed."""
        _, _, stat = reply_type(self.request(op("GETSTAT")))
        for connection in stat.findall("connection"):
            if connection.findtext("name") == name:
                return connection.find("status")
        return None
