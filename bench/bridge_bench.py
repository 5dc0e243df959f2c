"""Bridge benchmark: a pty pair held here <-> bridge <-> TCP client on loopback, for pvx_serv, socat
and ser2net (defaults and tuned), and for pvx_serv also an application on one of its virtual ports
<-> pvx_serv <-> TCP client. Prints throughput both ways (byte-exact), round trips, CPU per MiB,
the cost of many idle server connections, the ratios of pvx_serv to the others, a client's
throughput beside one that never reads, and the time of pyserial's high-load test through a
virtual port beside a bare pty; for pvx_serv alone also the time of GETLIST and GETSTAT at two
connection counts, and its growth between them.

Every wait is bounded; a failed check prints a line saying so in place of its figure."""
import argparse
import os
import platform
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
os.environ.setdefault("PVX_BIN_DIR", os.path.join(SOURCE, "build", "bin"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import service_process as svc  # noqa: E402  (the service helpers of the black-box tests)

MIB = 1 << 20


class Failed(Exception):
    """A check that failed: its text goes into the table in place of the figure."""


# ---------------------------------------------------------------- process figures
def cpu_exact(pid):
    """Run time of the live threads in seconds, from the scheduler (ns resolution)."""
    total = 0
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def idle_cpu(pids, seconds):
    """Percent of one core the processes used while left idle for `seconds` (what is measured)."""
    before = sum(cpu_exact(p) for p in pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    return 100 * (sum(cpu_exact(p) for p in pids) - before) / (time.monotonic() - t0)


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def rss_kib(pid):
    return status_field(pid, "VmRSS")


def pte_kib(pid):
    """The page tables of the process: kernel memory that RSS leaves out, and that grows with the
    address space each thread's stack takes."""
    return status_field(pid, "VmPTE")


def pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def pin(pids, cpu):
    """Puts every thread of the processes on one CPU; threads they make later inherit it."""
    for pid in pids:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                os.sched_setaffinity(int(tid), {cpu})
            except (ProcessLookupError, OSError):
                pass  # a thread that has just ended


def listening_ports():
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return ports


def wait_listening(ports, deadline, alive=lambda: True):
    wanted = set(ports)
    while True:
        missing = wanted - listening_ports()
        if not missing:
            return
        if not alive():
            raise Failed("bridge exited before listening")
        if time.monotonic() > deadline:
            raise Failed("%d of %d ports not listening in time" % (len(missing), len(wanted)))
        select.select([], [], [], 0.005)


def free_ports(count):
    """Distinct free loopback ports (held together while chosen so none repeats)."""
    held, ports = [], []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            held.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in held:
            s.close()
    return ports


# ---------------------------------------------------------------- devices and byte moving
class Pty:
    """A pty pair: the benchmark keeps the master and also holds the slave open (never reading it)
    so the master neither hangs up nor loses its raw settings while the bridge opens and closes it."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def write_all(fd, data, deadline):
    view = memoryview(data)
    while view:
        try:
            n = os.write(fd, view)
            view = view[n:]
            continue
        except BlockingIOError:
            pass
        if not select.select([], [fd], [], max(0, deadline - time.monotonic()))[1]:
            raise Failed("write timed out")


def read_exact(fd, count, deadline):
    got = bytearray()
    while len(got) < count:
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            raise Failed("read timed out after %d of %d bytes" % (len(got), count))
        try:
            chunk = os.read(fd, count - len(got))
        except BlockingIOError:
            continue
        if not chunk:
            raise Failed("peer closed after %d of %d bytes" % (len(got), count))
        got += chunk
    return bytes(got)


def transfer(src, dst, data, seconds):
    """Writes data into src (on a thread of its own, as a device or a client would) while reading
    dst here; checks every byte. Returns the seconds it took."""
    view = memoryview(data)
    total, got = len(data), 0
    start = time.monotonic()
    deadline = start + seconds
    failure = []

    def writer():
        try:
            sent = 0
            while sent < total:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([], [src], [], left)[1]:
                    return
                try:
                    sent += os.write(src, view[sent:sent + (1 << 16)])
                except BlockingIOError:
                    pass
        except OSError as e:
            failure.append("write failed: %s" % e)

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    try:
        while got < total:
            left = deadline - time.monotonic()
            if failure:
                raise Failed(failure[0])
            if left <= 0 or not select.select([dst], [], [], min(left, 1.0))[0]:
                if left <= 0:
                    raise Failed("timed out after %.1f of %.1f MiB" % (got / MIB, total / MIB))
                continue
            try:
                chunk = os.read(dst, 1 << 18)
            except BlockingIOError:
                continue
            if not chunk:
                raise Failed("closed after %.1f MiB" % (got / MIB))
            if got + len(chunk) > total or view[got:got + len(chunk)] != chunk:
                bad = next((i for i, b in enumerate(chunk) if got + i >= total or data[got + i] != b), 0)
                raise Failed("byte mismatch at offset %d" % (got + bad))
            got += len(chunk)
        return time.monotonic() - start
    finally:
        thread.join(max(0, deadline - time.monotonic()) + 1)


# ---------------------------------------------------------------- the bridges
class Bridge:
    """One bridge serving ports; `pids` are the processes whose CPU and memory count."""
    name = ""

    def __init__(self, root):
        self.root = root
        self.procs = []

    @property
    def pids(self):
        return [p.pid for p in self.procs]

    def alive(self):
        return all(p.poll() is None for p in self.procs)

    def wait_device_open(self, deadline):
        """Returns once the bridge holds its devices open; one that opens a device when its client
        connects holds it then."""

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []


class Pvx(Bridge):
    name = "pvx_serv"
    TEMPLATE = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                '</network><port><name>%s</name></port></connection>')

    def start_service(self):
        self.service = svc.Service(self.root)
        os.makedirs(os.path.join(self.root, "dev"), exist_ok=True)
        self.service.start()
        # Its logs must never fill a pipe it writes to while we measure.
        for stream in (self.service.proc.stdout, self.service.proc.stderr):
            threading.Thread(target=lambda s=stream: [None for _ in s], daemon=True).start()
        self.procs = [self.service.proc]

    def add(self, index, device, port):
        """Adds a server connection; returns its port, another free one when something else on
        the machine took `port` after it was chosen."""
        name = "ttyS%d" % (100 + index)
        os.symlink(device, os.path.join(self.root, "dev", name))
        for _ in range(3):
            kind, what, _ = svc.reply_type(self.service.request(svc.op("ADD", body=self.TEMPLATE % (
                "bench%d" % index, port, name))))
            if kind == "SUCCESS":
                return port
            if "already in use" not in what:
                break
            port = free_ports(1)[0]
        raise Failed("ADD refused: %s" % what)

    def start(self, devices, ports):
        self.start_service()
        for i, (device, port) in enumerate(zip(devices, ports)):
            ports[i] = self.add(i, device, port)

    def wait_device_open(self, deadline):
        # The service opens a port just after ADD answers: bytes for a port not open yet are lost.
        index = 0
        while True:
            status = self.service.status("bench%d" % index)
            if status is None:
                return
            if status.find("port").get("state") == "2":
                index += 1
                continue
            if time.monotonic() > deadline or not self.alive():
                raise Failed("the service did not open the port of bench%d" % index)
            select.select([], [], [], 0.01)


class PvxVirtual(Pvx):
    """pvx_serv serving a virtual port: the device side is an application holding <vport>/COM7."""
    name = "pvx_serv virtual port"
    VIRTUAL = ('<connection><type>SERVER</type><name>bench</name><network><incomeport port="%d"/>'
               '</network><port><type>Virtual</type><name>COM7</name></port></connection>')

    def start(self, devices, ports):
        self.start_service()
        kind, what, _ = svc.reply_type(self.service.request(svc.op("ADD", body=self.VIRTUAL % ports[0])))
        if kind != "SUCCESS":
            raise Failed("ADD refused: %s" % what)

    def open_application(self, deadline):
        """Opens the virtual port raw and non-blocking, once the service shows the application
        holds it (bytes for a port nobody holds are dropped)."""
        path = os.path.join(self.root, "vport", "COM7")
        while not os.path.islink(path):
            if time.monotonic() > deadline or not self.alive():
                raise Failed("no virtual port %s" % path)
            select.select([], [], [], 0.01)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd)
        while self.service.status("bench").find("port").get("state") != "2":
            if time.monotonic() > deadline or not self.alive():
                os.close(fd)
                raise Failed("the service did not see the application open the virtual port")
            select.select([], [], [], 0.01)
        return fd


class Socat(Bridge):
    name = "socat"

    def start(self, devices, ports):
        for device, port in zip(devices, ports):
            self.procs.append(subprocess.Popen(
                ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "FILE:%s,raw,echo=0" % device],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))


class Ser2net(Bridge):
    name = "ser2net"
    tuned = False

    def start(self, devices, ports):
        lines = ["%YAML 1.1", "---"]
        for i, (device, port) in enumerate(zip(devices, ports)):
            lines += ["connection: &c%d" % i,
                      "  accepter: tcp%s,127.0.0.1,%d" % ("(nodelay)" if self.tuned else "", port),
                      "  connector: serialdev,%s,115200n81,local" % device]
            if self.tuned:
                lines += ["  options:", "    chardelay: false"]
        config = os.path.join(self.root, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log = open(os.path.join(self.root, "ser2net.log"), "w")
        self.procs.append(subprocess.Popen(
            ["ser2net", "-d", "-u", "-c", config, "-P", os.path.join(self.root, "ser2net.pid")],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT))

    def stop(self):
        super().stop()
        self.log.close()


class Ser2netTuned(Ser2net):
    name = "ser2net tuned"
    tuned = True


BRIDGES = [Pvx, Socat, Ser2net, Ser2netTuned]


# ---------------------------------------------------------------- measurements
def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(fraction * len(values)))]


def combine(rounds):
    """One row from the rows of several rounds of the same bridge: each figure the median of its
    rounds (of a round trip, its p50 and its p99 each), or the first failure's text."""
    row = dict(rounds[0])
    for key, value in rounds[0].items():
        values = [r.get(key) for r in rounds]
        failed = next((v for v in values if isinstance(v, str) and "FAILED" in v), None)
        if failed:
            row[key] = failed
        elif isinstance(value, tuple):
            row[key] = tuple(median([v[i] for v in values]) for i in range(len(value)))
        elif isinstance(value, (int, float)):
            row[key] = median(values)
    failed = next((r["error"] for r in rounds if "error" in r), None)
    if failed:
        row["error"] = failed
    return row


def sync(dev, net, deadline):
    """One byte each way: proves the bridge has the device open and passes bytes both ways."""
    write_all(net, b"s", deadline)
    if read_exact(dev, 1, deadline) != b"s":
        raise Failed("sync byte corrupted")
    write_all(dev, b"S", deadline)
    if read_exact(net, 1, deadline) != b"S":
        raise Failed("sync byte corrupted")


def measure_path(dev, net, pids, args, row, suffix="", round_trips=True):
    """Throughput both ways, CPU per MiB, round trips; figures or failure texts go into row (the
    throughput keys with suffix)."""
    data = os.urandom(int(args.mib * MIB))
    for key, src, dst in (("d2n" + suffix, dev, net), ("n2d" + suffix, net, dev)):
        rates, cpu = [], []
        try:
            for _ in range(args.repeat):
                # The scheduler's run time: a clock tick (10 ms) is a tenth of a bridge's CPU
                # for 32 MiB, too coarse to compare; no thread of a bridge ends during a run.
                before = [cpu_exact(p) for p in pids]
                seconds = transfer(src, dst, data, args.timeout)
                used = sum(cpu_exact(p) for p in pids) - sum(before)
                rates.append(args.mib / seconds)
                cpu.append(used * 1000 / args.mib)
            row[key] = median(rates)
            row[key + "_cpu"] = median(cpu) if pids else None
        except Failed as e:
            row[key] = "FAILED: %s" % e
            return  # the stream is out of step: nothing after this would mean anything
    if not round_trips:
        return
    for size in args.sizes:
        payload = os.urandom(size)
        times = []
        budget = time.monotonic() + args.rtt_seconds
        try:
            while len(times) < args.round_trips and time.monotonic() < budget:
                deadline = time.monotonic() + args.timeout
                t0 = time.perf_counter_ns()
                write_all(net, payload, deadline)
                echoed = read_exact(dev, size, deadline)
                write_all(dev, echoed, deadline)
                back = read_exact(net, size, deadline)
                times.append((time.perf_counter_ns() - t0) / 1000)
                if back != payload:
                    raise Failed("round trip %d corrupted" % len(times))
            row["rtt%d" % size] = (percentile(times, 0.5), percentile(times, 0.99), len(times))
        except Failed as e:
            row["rtt%d" % size] = "FAILED: %s" % e
            return


def run_pty_alone(args):
    row = {"name": "pty pair alone"}
    p = Pty()
    slave = os.open(p.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        measure_path(p.master, slave, [], args, row)
    finally:
        os.close(slave)
        p.close()
    return row


def run_bridge(kind, args):
    row = {"name": kind.name}
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        device, ports = Pty(), free_ports(1)
        bridge = kind(root)
        client = None
        try:
            deadline = time.monotonic() + args.timeout
            bridge.start([device.path], ports)
            wait_listening(ports, deadline, bridge.alive)
            bridge.wait_device_open(deadline)
            client = socket.create_connection(("127.0.0.1", ports[0]), timeout=args.timeout)
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            client.setblocking(False)
            sync(device.master, client.fileno(), deadline)
            measure_path(device.master, client.fileno(), bridge.pids, args, row)
            if args.pin is not None and "FAILED" not in str(row.get("n2d")):
                # The same bridge with all of its threads on one CPU (the bench's own elsewhere).
                pin(bridge.pids, args.pin)
                measure_path(device.master, client.fileno(), bridge.pids, args, row, "_pin", False)
        except (Failed, OSError, AssertionError) as e:
            row["error"] = "FAILED: %s" % e
        finally:
            if client:
                client.close()
            bridge.stop()
            device.close()
    return row


def run_virtual(args):
    """An application on a virtual port of pvx_serv <-> pvx_serv <-> TCP client."""
    row = {"name": PvxVirtual.name}
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        ports = free_ports(1)
        bridge = PvxVirtual(root)
        client = app = None
        try:
            deadline = time.monotonic() + args.timeout
            bridge.start([], ports)
            wait_listening(ports, deadline, bridge.alive)
            app = bridge.open_application(deadline)
            client = socket.create_connection(("127.0.0.1", ports[0]), timeout=args.timeout)
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            client.setblocking(False)
            sync(app, client.fileno(), deadline)
            measure_path(app, client.fileno(), bridge.pids, args, row)
        except (Failed, OSError, AssertionError) as e:
            row["error"] = "FAILED: %s" % e
        finally:
            if client:
                client.close()
            if app is not None:
                os.close(app)
            bridge.stop()
    return row


def run_scale(kind, args):
    """`count` server connections, each with its own pty and port, nobody connected."""
    row = {"name": kind.name}
    count = args.connections
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        devices = [Pty() for _ in range(count)]
        ports = free_ports(count)
        bridge = kind(root)
        try:
            deadline = time.monotonic() + args.timeout
            paths = [d.path for d in devices]
            if kind is Pvx:
                # One process: memory with one connection, then with all of them.
                bridge.start_service()
                ports[0] = bridge.add(0, paths[0], ports[0])
                wait_listening(ports[:1], deadline, bridge.alive)
                first, first_pte = rss_kib(bridge.pids[0]), pte_kib(bridge.pids[0])
                first_threads = status_field(bridge.pids[0], "Threads")
                t0 = time.monotonic()
                for i in range(1, count):
                    ports[i] = bridge.add(i, paths[i], ports[i])
                wait_listening(ports, deadline, bridge.alive)
                row["up"] = time.monotonic() - t0
                row["rss_conn"] = (rss_kib(bridge.pids[0]) - first) / max(1, count - 1)
                row["pte_conn"] = (pte_kib(bridge.pids[0]) - first_pte) / max(1, count - 1)
                row["threads_conn"] = ((status_field(bridge.pids[0], "Threads") - first_threads)
                                       / max(1, count - 1))
            elif kind is Socat:
                # One process per connection: its proportional share of memory.
                t0 = time.monotonic()
                bridge.start(paths, ports)
                wait_listening(ports, deadline, bridge.alive)
                row["up"] = time.monotonic() - t0
                row["rss_conn"] = sum(pss_kib(p) for p in bridge.pids) / count
                row["pte_conn"] = sum(pte_kib(p) for p in bridge.pids) / count
                row["note"] = "PSS per process"
                row["threads_conn"] = 1.0  # a process of one thread each
            else:
                one = kind(root)
                one.start(paths[:1], ports[:1])
                try:
                    wait_listening(ports[:1], deadline, one.alive)
                    first, first_pte = rss_kib(one.pids[0]), pte_kib(one.pids[0])
                    first_threads = status_field(one.pids[0], "Threads")
                finally:
                    one.stop()
                t0 = time.monotonic()
                bridge.start(paths, ports)
                wait_listening(ports, deadline, bridge.alive)
                row["up"] = time.monotonic() - t0
                row["rss_conn"] = (rss_kib(bridge.pids[0]) - first) / max(1, count - 1)
                row["pte_conn"] = (pte_kib(bridge.pids[0]) - first_pte) / max(1, count - 1)
                row["threads_conn"] = ((status_field(bridge.pids[0], "Threads") - first_threads)
                                       / max(1, count - 1))
            row["threads"] = sum(status_field(p, "Threads") for p in bridge.pids)
            row["rss_total"] = sum(rss_kib(p) for p in bridge.pids)
            row["idle"] = idle_cpu(bridge.pids, args.idle_seconds)
            if not bridge.alive():
                raise Failed("bridge exited while idle")
        except (Failed, OSError, AssertionError) as e:
            row["error"] = "FAILED: %s" % e
        finally:
            bridge.stop()
            for d in devices:
                d.close()
    return row


# ---------------------------------------------------------------- slow readers
def run_slow_readers(kind, args):
    """`args.slow_readers` server connections, each with its own pty, which the bench fills as fast
    as it takes bytes, and one client reading `args.slow_rate` bytes a second. The bridge's memory
    per connection after `args.slow_seconds` of this, over its memory with the same clients
    connected before any data: what a slow peer costs (for socat, whose processes share their
    code, the proportional share)."""
    row = {"name": kind.name}
    count = args.slow_readers
    block = b"\x55" * (64 << 10)
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        devices = [Pty() for _ in range(count)]
        ports = free_ports(count)
        bridge = kind(root)
        clients = []
        try:
            deadline = time.monotonic() + args.timeout
            bridge.start([d.path for d in devices], ports)
            wait_listening(ports, deadline, bridge.alive)
            bridge.wait_device_open(deadline)
            for port in ports:
                client = socket.create_connection(("127.0.0.1", port), timeout=args.timeout)
                client.setblocking(False)
                clients.append(client)
            for device, client in zip(devices, clients):
                sync(device.master, client.fileno(), deadline)

            def memory():
                return sum(pss_kib(p) if kind is Socat else rss_kib(p) for p in bridge.pids)
            before = memory()
            got = [0] * count
            start = time.monotonic()
            end = start + args.slow_seconds
            fds = {c.fileno(): i for i, c in enumerate(clients)}
            masters = {d.master: i for i, d in enumerate(devices)}
            while time.monotonic() < end:
                due = (time.monotonic() - start) * args.slow_rate
                readable = [c for c in clients if got[fds[c.fileno()]] < due]
                r, w, _ = select.select(readable, list(masters), [], 0.01)
                for c in r:
                    i = fds[c.fileno()]
                    try:
                        chunk = c.recv(max(1, min(16 << 10, int(due - got[i]))))
                    except BlockingIOError:
                        continue
                    if not chunk:
                        raise Failed("client %d closed after %d bytes" % (i, got[i]))
                    got[i] += len(chunk)
                for m in w:
                    try:
                        os.write(m, block)
                    except BlockingIOError:
                        pass
            if not bridge.alive():
                raise Failed("bridge exited")
            row["rss_reader"] = (memory() - before) / count
            row["rate"] = min(got) / (time.monotonic() - start) / 1024
            row["threads"] = sum(status_field(p, "Threads") for p in bridge.pids)
        except (Failed, OSError, AssertionError) as e:
            row["error"] = "FAILED: %s" % e
        finally:
            for c in clients:
                c.close()
            bridge.stop()
            for d in devices:
                d.close()
    return row


def print_slow_readers(rows, args):
    print("\nSlow readers: %d server connections, each device written as fast as it takes bytes and "
          "its one client reading %g KiB/s; memory per connection after %g s over the same with no data"
          % (args.slow_readers, args.slow_rate / 1024, args.slow_seconds))
    print("bridge | KiB per slow reader | slowest reader KiB/s | threads")
    for row in rows:
        if "error" in row:
            print("%s | %s" % (row["name"], row["error"]))
            continue
        print(" | ".join([row["name"], "%.1f" % row["rss_reader"], "%.1f" % row["rate"],
                          "%d" % row["threads"]]))
    by = {r["name"]: r for r in rows}
    ours = number(by.get(Pvx.name), "rss_reader")
    print("%-44s %7s  target <= 256  %s" % ("KiB of memory per slow reader", "-" if ours is None else
                                            "%.1f" % ours, "no figure" if ours is None else
                                            ("met" if ours <= 256 else "MISSED")))
    for other in ("socat", "ser2net"):
        theirs = number(by.get(other), "rss_reader")
        if ours is not None and theirs is not None:
            print("%-44s %7.1f KiB more per slow reader" % ("vs %s" % other, ours - theirs))


# ---------------------------------------------------------------- many idle virtual ports
def run_virtual_ports(args):
    """`args.virtual_ports` idle server connections on virtual ports in pvx_serv, beside ser2net
    serving the same count of pty ports (ser2net cannot make virtual ports). Rows for the table."""
    import resource  # only this figure needs it
    count = args.virtual_ports
    # The bench holds two descriptors per pty for ser2net; both bridges start from the hard limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    template = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                '</network><port><type>Virtual</type><name>%s</name></port></connection>')
    rows = []
    try:
        for kind in (Pvx, Ser2net):
            if kind is Ser2net and shutil.which("ser2net") is None:
                continue
            row = {"name": kind.name if kind is Pvx else "ser2net (pty ports)"}
            with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
                ports = free_ports(count)
                devices = [] if kind is Pvx else [Pty() for _ in range(count)]
                bridge = kind(root)
                try:
                    deadline = time.monotonic() + args.timeout
                    if kind is Pvx:
                        bridge.start_service()
                        pid = bridge.pids[0]

                        def add(i):
                            kind_, what, _ = svc.reply_type(bridge.service.request(svc.op(
                                "ADD", body=template % ("vp%d" % i, ports[i], "VP%d" % i))))
                            if kind_ != "SUCCESS":
                                raise Failed("ADD refused: %s" % what)
                        add(0)
                        wait_listening(ports[:1], deadline, bridge.alive)
                        first, first_fds = rss_kib(pid), len(os.listdir("/proc/%d/fd" % pid))
                        t0 = time.monotonic()
                        for i in range(1, count):
                            add(i)
                        links = [os.path.join(root, "vport", "VP%d" % i) for i in range(count)]
                        wait_listening(ports, deadline, bridge.alive)
                        while not all(os.path.islink(l) for l in links):
                            if time.monotonic() > deadline:
                                raise Failed("virtual ports not all made in time")
                            select.select([], [], [], 0.01)
                        row["up"] = time.monotonic() - t0
                        row["fds_conn"] = (len(os.listdir("/proc/%d/fd" % pid)) - first_fds) / max(1, count - 1)
                    else:
                        paths = [d.path for d in devices]
                        one = kind(root)
                        one.start(paths[:1], ports[:1])
                        try:
                            wait_listening(ports[:1], deadline, one.alive)
                            first = rss_kib(one.pids[0])
                            first_fds = len(os.listdir("/proc/%d/fd" % one.pids[0]))
                        finally:
                            one.stop()
                        t0 = time.monotonic()
                        bridge.start(paths, ports)
                        wait_listening(ports, deadline, bridge.alive)
                        row["up"] = time.monotonic() - t0
                        pid = bridge.pids[0]
                        row["fds_conn"] = (len(os.listdir("/proc/%d/fd" % pid)) - first_fds) / max(1, count - 1)
                    row["rss_conn"] = (rss_kib(pid) - first) / max(1, count - 1)
                    row["threads"] = status_field(pid, "Threads")
                    row["idle"] = idle_cpu([pid], args.idle_seconds)
                    if not bridge.alive():
                        raise Failed("bridge exited while idle")
                except (Failed, OSError, AssertionError) as e:
                    row["error"] = "FAILED: %s" % e
                finally:
                    bridge.stop()
                    for d in devices:
                        d.close()
            rows.append(row)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return rows


def print_virtual_ports(rows, args):
    print("\nVirtual ports: %d idle server connections on virtual ports in pvx_serv; ser2net cannot make "
          "virtual ports, so it serves the same count of pty ports; idle over %g s"
          % (args.virtual_ports, args.idle_seconds))
    print("bridge | up s | RSS KiB/conn | descriptors/conn | threads | idle CPU % of a core")
    for row in rows:
        if "error" in row:
            print("%s | %s" % (row["name"], row["error"]))
            continue
        print(" | ".join([row["name"], "%.2f" % row["up"], "%.1f" % row["rss_conn"],
                          "%.1f" % row["fds_conn"], "%d" % row["threads"], "%.3f" % row["idle"]]))
    ours = next((r for r in rows if r["name"] == Pvx.name), None)
    theirs = next((r for r in rows if r is not ours), None)
    ratio_line("RSS per virtual port vs ser2net pty port", number(ours, "rss_conn"),
               number(theirs, "rss_conn"), 2.0, False)
    idle = number(ours, "idle")
    print("%-44s %7s  target <  0.50%%  %s" % ("idle CPU %d virtual ports (%% of a core)" % args.virtual_ports,
                                              "-" if idle is None else "%.3f" % idle,
                                              "no figure" if idle is None else
                                              ("met" if idle < 0.5 else "MISSED")))


# ---------------------------------------------------------------- control replies
def control_request(path, text, timeout):
    """One request over the control socket and its whole reply, read as a front end reads it (the
    end looked for in the newest bytes only, so reading costs no more than the reply's size)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(text.encode())
        chunks, tail = [], b""
        while not tail.rstrip().endswith(b"</proto>"):
            chunk = s.recv(65536)
            if not chunk:
                raise Failed("the control socket closed before the reply's end")
            chunks.append(chunk)
            tail = (tail + chunk)[-16:]
        return b"".join(chunks).decode()


def run_control_replies(args):
    """GETLIST and GETSTAT of one pvx_serv holding n server connections, for each n of
    args.reply_counts (each connection listens and opens its port only when a client comes; nobody
    comes). A figure is the median time of a whole request over the control socket: connect, send,
    read the reply to its end. Rows for the table, or one row with the error."""
    template = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/>'
                '</network><port><name>ttyS%d</name></port><protocol><type>RAW</type>'
                '<portopencondition enable="1"/></protocol></connection>')
    rows = []
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        bridge = Pvx(root)
        try:
            bridge.start_service()
            added = 0
            for count in args.reply_counts:
                ports = free_ports(count - added)
                for port in ports:
                    for _ in range(3):
                        kind, what, _ = svc.reply_type(bridge.service.request(svc.op(
                            "ADD", body=template % ("list%d" % added, port, 1000 + added))))
                        if kind == "SUCCESS" or "already in use" not in (what or ""):
                            break
                        port = free_ports(1)[0]
                    if kind != "SUCCESS":
                        raise Failed("ADD refused: %s" % what)
                    added += 1
                row = {"count": count}
                for request in ("GETLIST", "GETSTAT"):
                    times, size = [], 0
                    for _ in range(args.reply_repeat):
                        t0 = time.perf_counter()
                        reply = control_request(bridge.service.control, svc.op(request), args.timeout)
                        times.append(time.perf_counter() - t0)
                        size = len(reply)
                        if reply.count("<connection>") != count:
                            raise Failed("%s listed %d of %d connections" % (
                                request, reply.count("<connection>"), count))
                    row[request] = median(times)
                    row[request + " size"] = size
                rows.append(row)
                if not bridge.alive():
                    raise Failed("the service exited")
        except (Failed, OSError, AssertionError) as e:
            rows = [{"error": "FAILED: %s" % e}]
        finally:
            bridge.stop()
    return rows


def print_control_replies(rows, args):
    print("\nControl replies: one pvx_serv with n idle server connections; a request over the control "
          "socket to its reply's end (median of %d)" % args.reply_repeat)
    print("connections | GETLIST ms | GETLIST KiB | GETSTAT ms | GETSTAT KiB")
    for row in rows:
        if "error" in row:
            print("pvx_serv | %s" % row["error"])
            return
        print(" | ".join(["%d" % row["count"], "%.2f" % (row["GETLIST"] * 1000),
                          "%.0f" % (row["GETLIST size"] / 1024), "%.2f" % (row["GETSTAT"] * 1000),
                          "%.0f" % (row["GETSTAT size"] / 1024)]))
    if len(rows) < 2:
        return
    low, high = rows[0], rows[-1]
    growth = high["count"] / low["count"]
    for request in ("GETLIST", "GETSTAT"):
        r = high[request] / low[request] if low[request] else 0
        # Linear cost grows as the connections do; twice that leaves room for noise, and a cost
        # growing with their square would be `growth` times more.
        print("%-44s %7.1f  target <= %4.0f  %s" % (
            "%s %d / %d connections (time)" % (request, high["count"], low["count"]), r, 2 * growth,
            "met" if r <= 2 * growth else "MISSED"))


# ---------------------------------------------------------------- output
def fmt(value, spec):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    return spec % value


def print_path_table(rows, args):
    sizes = args.sizes
    head = ["bridge", "dev->net MiB/s", "net->dev MiB/s", "pinned d->n", "pinned n->d",
            "CPU ms/MiB d->n", "CPU ms/MiB n->d"]
    head += ["rtt%d p50/p99 us" % s for s in sizes]
    print("\nPath: pty pair (for the virtual port: an application on it) <-> bridge <-> TCP client on loopback"
          " (%g MiB x %d, median; %d round trips; pinned: every thread of the bridge on CPU %s;"
          " median of %d rounds, the bridges in turn)"
          % (args.mib, args.repeat, args.round_trips, "-" if args.pin is None else args.pin, args.rounds))
    print(" | ".join(head))
    for row in rows:
        if "error" in row:
            print("%s | %s" % (row["name"], row["error"]))
            continue
        cells = [row["name"], fmt(row.get("d2n"), "%.1f"), fmt(row.get("n2d"), "%.1f"),
                 fmt(row.get("d2n_pin"), "%.1f"), fmt(row.get("n2d_pin"), "%.1f"),
                 fmt(row.get("d2n_cpu"), "%.2f"), fmt(row.get("n2d_cpu"), "%.2f")]
        for s in sizes:
            rtt = row.get("rtt%d" % s)
            if isinstance(rtt, tuple):
                cell = "%.0f/%.0f" % rtt[:2] + ("" if rtt[2] >= args.round_trips else " (n=%d)" % rtt[2])
            else:
                cell = fmt(rtt, "%s")
            cells.append(cell)
        print(" | ".join(cells))


def print_scale_table(rows, args):
    print("\nScale: %d server connections, each with its own pty and port, no client; idle over %.0f s"
          % (args.connections, args.idle_seconds))
    print("bridge | up s | RSS KiB/conn | page tables KiB/conn | RSS total KiB | threads | threads/conn | "
          "idle CPU % of a core")
    for row in rows:
        if "error" in row:
            print("%s | %s" % (row["name"], row["error"]))
            continue
        note = " (%s)" % row["note"] if "note" in row else ""
        print(" | ".join([row["name"], "%.2f" % row["up"], "%.1f%s" % (row["rss_conn"], note),
                          "%.1f" % row["pte_conn"], "%d" % row["rss_total"], "%d" % row["threads"],
                          fmt(row.get("threads_conn"), "%.2f"), "%.3f" % row["idle"]]))


def number(row, key, index=None):
    value = row.get(key) if row else None
    if isinstance(value, tuple):
        value = value[index]
    return value if isinstance(value, (int, float)) else None


def ratio_line(label, ours, theirs, target, higher_is_better):
    if ours is None or theirs is None or theirs == 0:
        print("%-44s  no figure (%s)" % (label, "a check failed or not run" if theirs != 0 else
                                          "the other's figure is 0"))
        return
    r = ours / theirs
    ok = r >= target if higher_is_better else r <= target
    print("%-44s %7.2f  target %s %.2f  %s" % (label, r, ">=" if higher_is_better else "<=", target,
                                                "met" if ok else "MISSED"))


def print_ratios(path, scale, args):
    by = {r["name"]: r for r in path}
    ours, socat, s2n = by.get("pvx_serv"), by.get("socat"), by.get("ser2net")
    tuned = by.get("ser2net tuned")
    print("\nRatios pvx_serv / other (same run)")
    for key, what in (("d2n", "dev->net"), ("n2d", "net->dev")):
        for suffix, how in (("", ""), ("_pin", " pinned")):
            # Ahead of socat, unpinned and with each bridge's threads on one CPU.
            ratio_line("throughput %s%s vs socat" % (what, how), number(ours, key + suffix),
                       number(socat, key + suffix), 1.0, True)
            ratio_line("throughput %s%s vs ser2net" % (what, how), number(ours, key + suffix),
                       number(s2n, key + suffix), 2.0, True)
        ratio_line("throughput %s vs ser2net tuned" % what, number(ours, key), number(tuned, key), 2.0, True)
        ratio_line("CPU per MiB %s vs socat" % what, number(ours, key + "_cpu"), number(socat, key + "_cpu"),
                   0.9, False)
        ratio_line("CPU per MiB %s vs ser2net" % what, number(ours, key + "_cpu"),
                   number(s2n, key + "_cpu"), 1.0, False)
    for size in args.sizes:
        for index, which, target in ((0, "p50", 1.0), (1, "p99", 1.1)):
            key = "rtt%d" % size
            ratio_line("round trip %d B %s vs socat" % (size, which), number(ours, key, index),
                       number(socat, key, index), target, False)
            ratio_line("round trip %d B %s vs ser2net" % (size, which), number(ours, key, index),
                       number(s2n, key, index), target, False)
    sby = {r["name"]: r for r in scale}
    ours = sby.get("pvx_serv")
    if scale:
        ratio_line("RSS per idle connection vs ser2net", number(ours, "rss_conn"),
                   number(sby.get("ser2net"), "rss_conn"), 2.0, False)
        ratio_line("RSS per idle connection vs socat", number(ours, "rss_conn"),
                   number(sby.get("socat"), "rss_conn"), 1.0, False)
        per = number(ours, "threads_conn")
        if per is not None:
            # The port's wait thread (listeners share the process's accept loop).
            print("%-44s %7.2f  target <= 1.00  %s (socat %s, ser2net %s)" % (
                "threads per idle connection", per, "met" if per <= 1.0 else "MISSED",
                fmt(number(sby.get("socat"), "threads_conn"), "%.2f"),
                fmt(number(sby.get("ser2net"), "threads_conn"), "%.2f")))
        idle = number(ours, "idle")
        print("%-44s %7s  target <  0.50%%  %s" % ("idle CPU %d connections (%% of a core)" % args.connections,
                                                  "-" if idle is None else "%.3f" % idle,
                                                  "no figure" if idle is None else
                                                  ("met" if idle < 0.5 else "MISSED")))


def run_stalled_client(args):
    """pvx_serv with one server connection (maxconnections 3) on a pty: client A's throughput from
    the device alone, then from the moment client B has connected, with a small receive buffer and
    never reading (B falls behind A and, once it is more than its bound behind, is disconnected).
    Returns (alone, with B, whether B was still connected at the end) with the rates in MiB/s, or
    an error text."""
    xml = ('<connection><type>SERVER</type><name>stall</name><network><incomeport port="%d"/>'
           '</network><port><name>ttyS99</name></port><protocol><type>RAW</type>'
           '<maxconnections value="3"/></protocol></connection>')
    data = bytes(i % 251 for i in range(int(args.mib * MIB)))
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        device, port = Pty(), free_ports(1)[0]
        bridge = Pvx(root)
        a = b = None
        try:
            bridge.start_service()
            os.symlink(device.path, os.path.join(root, "dev", "ttyS99"))
            kind, what, _ = svc.reply_type(bridge.service.request(svc.op("ADD", body=xml % port)))
            if kind != "SUCCESS":
                raise Failed("ADD refused: %s" % what)
            deadline = time.monotonic() + args.timeout
            wait_listening([port], deadline, bridge.alive)
            a = socket.create_connection(("127.0.0.1", port), timeout=args.timeout)
            a.setblocking(False)
            sync(device.master, a.fileno(), deadline)
            alone = len(data) / MIB / transfer(device.master, a.fileno(), data, args.timeout)
            b = socket.socket()
            b.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            b.connect(("127.0.0.1", port))

            def active():
                return bridge.service.status("stall").find("serverstate").get("activeconns")
            if not svc.wait_until(lambda: active() == "2"):
                raise Failed("client B was not served")
            stalled = len(data) / MIB / transfer(device.master, a.fileno(), data, args.timeout)
            return alone, stalled, active() == "2"
        except (Failed, OSError, AssertionError) as e:
            return "FAILED: %s" % e
        finally:
            for s in (a, b):
                if s:
                    s.close()
            bridge.stop()
            device.close()


def print_stalled_client(result):
    label = "client A with a stalled client B / A alone"
    if isinstance(result, str):
        print("%-44s  no figure (%s)" % (label, result))
        return
    alone, stalled, kept = result
    r = stalled / alone if alone else 0
    print("%-44s %7.2f  target >= 0.80  %s  (%.1f vs %.1f MiB/s; B %s)" % (
        label, r, "met" if r >= 0.8 else "MISSED", stalled, alone,
        "still connected" if kept else "disconnected, too far behind"))


class EchoClient(threading.Thread):
    """A TCP client that sends back everything it receives, until stopped or the deadline."""

    def __init__(self, port, deadline):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.deadline, self.stop = deadline, threading.Event()

    def run(self):
        echo_loop(self.sock.fileno(), self.stop, self.deadline)


def echo_loop(fd, stop, deadline):
    """Sends back on fd what it reads from fd (a socket or a pty master), in order."""
    pending = b""
    os.set_blocking(fd, False)
    while not stop.is_set() and time.monotonic() < deadline:
        readable, writable, _ = select.select([fd], [fd] if pending else [], [], 0.05)
        try:
            if readable and len(pending) < MIB:
                pending += os.read(fd, 1 << 16)
            if pending and (writable or readable):
                pending = pending[os.write(fd, pending):]
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            return


def high_load(path, blocks, seconds):
    """pyserial's high-load test on the serial port at `path`, whose far end echoes: 16 blocks of
    the bytes 0 to 255, each written and read back, then `blocks` such blocks written before any
    is read back. Returns the seconds it took; raises Failed when a byte is missing or wrong."""
    import serial  # python3-serial, the peer applications use
    block = bytes(range(256))
    port = serial.Serial(path, 115200, timeout=seconds, write_timeout=seconds)
    try:
        start = time.monotonic()
        for _ in range(16):
            port.write(block)
            if port.read(len(block)) != block:
                raise Failed("a block written and read back came back wrong")
        port.write(block * blocks)
        got = port.read(len(block) * blocks)
        if got != block * blocks:
            same = next((i for i, (x, y) in enumerate(zip(got, block * blocks)) if x != y), len(got))
            raise Failed("%d bytes written before reading: %d came back, the first %d right"
                         % (len(block) * blocks, len(got), same))
        return time.monotonic() - start
    except serial.SerialTimeoutException as e:
        raise Failed("write timed out: %s" % e) from e
    finally:
        port.close()


def run_high_load(args):
    """pyserial's high-load test on a bare pty pair whose master echoes, and on a virtual port of
    pvx_serv whose server connection's client echoes. Returns {name: seconds or an error text}."""
    blocks = max(1, int(args.high_load_kib * 4))
    rows = {}
    pair = Pty()
    stop = threading.Event()
    echo = threading.Thread(target=echo_loop, args=(pair.master, stop, time.monotonic() + args.timeout),
                            daemon=True)
    echo.start()
    try:
        rows["bare pty"] = high_load(os.ttyname(pair.slave), blocks, args.timeout)
    except (Failed, OSError) as e:
        rows["bare pty"] = "FAILED: %s" % e
    finally:
        stop.set()
        echo.join(5)
        pair.close()
    with tempfile.TemporaryDirectory(prefix="pvx-bench-") as root:
        ports = free_ports(1)
        bridge = PvxVirtual(root)
        client = None
        try:
            deadline = time.monotonic() + args.timeout
            bridge.start([], ports)
            wait_listening(ports, deadline, bridge.alive)
            client = EchoClient(ports[0], deadline)
            client.start()
            if not svc.wait_until(lambda: bridge.service.status("bench").find("serverstate")
                                  .get("activeconns") == "1"):
                raise Failed("the echoing client was not served")
            # Held open while pyserial opens and closes the port, so the service sees an
            # application from the start.
            app = bridge.open_application(deadline)
            try:
                rows[PvxVirtual.name] = high_load(os.path.join(root, "vport", "COM7"), blocks,
                                                  args.timeout)
            finally:
                os.close(app)
        except (Failed, OSError) as e:
            rows[PvxVirtual.name] = "FAILED: %s" % e
        finally:
            if client:
                client.stop.set()
                client.join(5)
                client.sock.close()
            bridge.stop()
    return rows


def print_high_load(rows, args):
    print("\npyserial high-load test: 16 blocks of 256 B written and read back one by one, then "
          "%g KiB written before reading; the far end echoes" % args.high_load_kib)
    for name, value in rows.items():
        print("%-44s %s" % (name, ("%7.2f s" % value) if isinstance(value, float) else value))
    bare, ours = rows.get("bare pty"), rows.get(PvxVirtual.name)
    if isinstance(bare, float) and isinstance(ours, float):
        print("%-44s %7.2f" % ("virtual port / bare pty", ours / bare if bare else 0))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mib", type=float, default=64, help="MiB per throughput run")
    parser.add_argument("--repeat", type=int, default=3, help="throughput runs per direction (median)")
    parser.add_argument("--round-trips", type=int, default=2000)
    parser.add_argument("--sizes", default="32,64,128", help="round-trip message sizes")
    parser.add_argument("--rtt-seconds", type=float, default=10, help="time bound per round-trip size")
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=5)
    parser.add_argument("--timeout", type=float, default=60, help="bound on every single run")
    parser.add_argument("--bridges", default=",".join(b.name for b in BRIDGES))
    parser.add_argument("--no-scale", action="store_true")
    parser.add_argument("--virtual-ports", type=int, default=1000, help="idle virtual ports (0: none)")
    parser.add_argument("--high-load-kib", type=float, default=64,
                        help="KiB written before reading in the pyserial high-load test")
    parser.add_argument("--reply-counts", default=None,
                        help="connection counts at which GETLIST and GETSTAT are timed (default 100,1000; "
                             "empty: none)")
    parser.add_argument("--reply-repeat", type=int, default=5, help="requests per figure (median)")
    parser.add_argument("--pin", type=int, default=os.cpu_count() - 1,
                        help="CPU that every thread of a bridge is put on for the pinned throughput")
    parser.add_argument("--no-pin", dest="pin", action="store_const", const=None,
                        help="no pinned throughput")
    parser.add_argument("--slow-readers", type=int, default=50, help="connections with a slow reader (0: none)")
    parser.add_argument("--slow-rate", type=float, default=50 * 1024, help="bytes a second each slow reader takes")
    parser.add_argument("--slow-seconds", type=float, default=8)
    parser.add_argument("--rounds", type=int, default=1,
                        help="path measurements of all bridges in turn (each figure: the median)")
    parser.add_argument("--quick", action="store_true", help="tiny sizes, for a smoke run")
    args = parser.parse_args()
    if args.quick:
        args.mib, args.repeat, args.round_trips, args.rtt_seconds = 0.25, 1, 20, 2
        args.connections, args.idle_seconds, args.timeout = 5, 0.2, 10
        args.slow_readers, args.slow_seconds = min(args.slow_readers, 3), 1
        args.virtual_ports = min(args.virtual_ports, 5)
        args.reply_counts = "5,50" if args.reply_counts is None else args.reply_counts
        args.reply_repeat = 3
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    args.reply_counts = sorted(int(s) for s in (args.reply_counts or "100,1000").split(",") if s)
    chosen = [b for b in BRIDGES if b.name in args.bridges.split(",")]
    for tool in ("socat", "ser2net"):
        if shutil.which(tool) is None:
            print("%s is not installed: its rows are left out" % tool)
            chosen = [b for b in chosen if not b.name.startswith(tool)]

    print("machine: %s, %d cpus, %s, load %.1f; %s" % (
        platform.node(), os.cpu_count(), cpu_model(), os.getloadavg()[0], time.strftime("%Y-%m-%d %H:%M %Z")))
    # The bridges take turns, round after round, so that a machine whose load changes meanwhile
    # weighs on each alike; each figure is the median of its rounds.
    rounds = []
    for _ in range(args.rounds):
        one = [run_pty_alone(args)] + [run_bridge(b, args) for b in chosen]
        if Pvx in chosen:
            one.append(run_virtual(args))
        rounds.append(one)
    path = [combine([r[i] for r in rounds]) for i in range(len(rounds[0]))]
    print_path_table(path, args)
    scale = [] if args.no_scale else [run_scale(b, args) for b in chosen if b is not Ser2netTuned]
    if scale:
        print_scale_table(scale, args)
    print_ratios(path, scale, args)
    slow = ([run_slow_readers(b, args) for b in chosen if b is not Ser2netTuned]
            if args.slow_readers > 0 else [])
    if slow:
        print_slow_readers(slow, args)
    vports = run_virtual_ports(args) if args.virtual_ports > 0 and Pvx in chosen else []
    if vports:
        print_virtual_ports(vports, args)
    high = {}
    if Pvx in chosen:
        print_stalled_client(run_stalled_client(args))
        high = run_high_load(args)
        print_high_load(high, args)
    replies = run_control_replies(args) if args.reply_counts and Pvx in chosen else []
    if replies:
        print_control_replies(replies, args)
    failed = any("FAILED" in str(v) for row in path + scale + slow + vports + [high] + replies
                 for v in row.values())
    return 1 if failed else 0


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown cpu"


if __name__ == "__main__":
    sys.exit(main())
