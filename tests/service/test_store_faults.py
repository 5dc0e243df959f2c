"""What the real pvx_serv stores and answers stays true across kills, conflicting updates and a
state folder that is out of space or unreadable: a rename killed at every step of its store
sequence leaves exactly one name, UPDATE is refused where ADD is (a port another program holds
included) and leaves the connection as it was, a stored connection that cannot load is logged and
can be deleted, DELETE is logged once and on a full (or read-only) state folder answers the truth,
and a start that cannot list the store fails and says why."""
import errno
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_process import (WAIT, Service, free_port, listening, op, pty_port, read_exactly,  # noqa: E402
                             recv_exactly, reply_type, wait_until)
from test_mirror import LoggedService  # noqa: E402
from test_store import CLOSED_PORT, NO_PAUSE, StoreCase, config_dir, server, stored_entries  # noqa: E402


def tcp_server(name, com, port):
    return ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
            '<port><name>%s</name></port></connection>' % (escape(name), port, com))


def udp(name, com, port):
    return ('<connection><type>UDP</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
            '<incomeport port="%d"/></network><port><name>%s</name></port></connection>'
            % (escape(name), CLOSED_PORT, port, com))


def virtual(name, com):
    return ('<connection><type>CLIENT</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
            '</network><port><type>Virtual</type><name>%s</name></port></connection>'
            % (escape(name), CLOSED_PORT, com))


def update(service, applyto, connection):
    """The reply's type and "what" text of an UPDATE."""
    return reply_type(service.request(op("UPDATE", ' applyto="%s"' % escape(applyto), connection)))[:2]


def delete(service, *names):
    body = "".join("<connection><name>%s</name></connection>" % escape(n) for n in names)
    return reply_type(service.request(op("DELETE", body=body)))[:2]


def ports_listed(service):
    """Each listed connection's name and serial port."""
    _, _, listing = reply_type(service.request(op("GETLIST")))
    return sorted((c.findtext("name"), c.findtext("port/name")) for c in listing.findall("connection"))


class RenameCutShort(StoreCase):
    """A rename killed after any step of its store sequence: after a restart exactly one of the two
    names is stored and listed, with its own settings, and once a kill leaves the new name every
    later one does too."""

    def rename_killed_at(self, root, step, old, old_com, new, new_com):
        """Adds `old`, renames it with the kill at `step`, restarts: the name then listed, or None
        when the rename had no such step and answered SUCCESS."""
        service = self.started(Service(root, extra=dict(NO_PAUSE, PVX_TEST_RENAME_KILL_AT=str(step))))
        self.assertEqual(service.add(server(old, old_com)), ("SUCCESS", None))
        try:
            reply = service.request(op("UPDATE", ' applyto="%s"' % escape(old), server(new, new_com)))
        except ConnectionResetError:
            reply = ""  # killed before it answered
        if reply:
            self.assertEqual(reply_type(reply)[0], "SUCCESS", reply)
            code, err = service.stop()
            self.assertEqual(code, 0, err)
        else:
            service.proc.communicate(timeout=WAIT)
            self.assertEqual(service.proc.returncode, -signal.SIGKILL)
        service = self.started(Service(root, extra=NO_PAUSE))
        try:
            listed = ports_listed(service)
            self.assertIn(listed, ([(old, old_com)], [(new, new_com)]), "step %d" % step)
            self.assertEqual(len(stored_entries(root)), 1, stored_entries(root))
        finally:
            code, err = service.stop()
        self.assertEqual(code, 0, err)
        return None if reply else listed[0][0]

    def test_a_rename_killed_at_any_step_leaves_one_name(self):
        cases = [
            ("rename only", "old", "ttyS20", "new", "ttyS20"),
            ("rename and a new serial port", "old", "ttyS20", "new", "ttyS21"),
            ("rename to a name kept inside its key", "old", "ttyS20", "new\\name", "ttyS20"),
            ("rename from a name kept inside its key", "old\\name", "ttyS20", "new", "ttyS20"),
        ]
        for label, old, old_com, new, new_com in cases:
            with self.subTest(label):
                outcomes = []
                while True:
                    self.assertLess(len(outcomes), 30, "the rename never completed")
                    with tempfile.TemporaryDirectory() as root:
                        outcome = self.rename_killed_at(root, len(outcomes) + 1, old, old_com, new, new_com)
                    if outcome is None:
                        break
                    outcomes.append(outcome)
                # Killed at every step (there are at least six), before and after the new key
                # appeared, never going back.
                self.assertGreaterEqual(len(outcomes), 6, outcomes)
                switched = outcomes.index(new) if new in outcomes else len(outcomes)
                self.assertEqual(outcomes, [old] * switched + [new] * (len(outcomes) - switched))
                self.assertTrue(0 < switched < len(outcomes), outcomes)


class UpdateChecksLikeAdd(StoreCase):
    """UPDATE runs every check ADD runs against the other connections before anything changes:
    what it refuses keeps running and comes back after a restart as it was."""

    def test_update_is_refused_where_add_is(self):
        tcp_a, tcp_b = free_port(), free_port()
        udp_a, udp_b = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
        connections = [tcp_server("A", "ttyS30", tcp_a), tcp_server("B", "ttyS31", tcp_b),
                       udp("U", "ttyS32", udp_a), udp("W", "ttyS33", udp_b),
                       virtual("V", "PVXF1"), virtual("X", "PVXF2")]
        cases = [
            ("TCP port", "B", tcp_server("B", "ttyS31", tcp_a), tcp_server("fresh", "ttyS39", tcp_a),
             "TCP port %d is already in use by connection A. Connection was not created." % tcp_a),
            ("UDP port", "W", udp("W", "ttyS33", udp_a), udp("fresh", "ttyS39", udp_a),
             "UDP port %d is already in use by connection U. Connection was not created." % udp_a),
            ("virtual port name", "X", virtual("X", "PVXF1"), virtual("fresh", "PVXF1"),
             "Port PVXF1 [Virtual] is already in use. Connection was not created."),
            ("name", "B", tcp_server("A", "ttyS31", tcp_b), tcp_server("A", "ttyS39", free_port()),
             "Connection A (Com port: ttyS31) is already presented in the connection list and will be "
             "omitted"),
        ]
        with tempfile.TemporaryDirectory() as root:
            service = self.started(Service(root, extra=NO_PAUSE))
            try:
                for connection in connections:
                    self.assertEqual(service.add(connection), ("SUCCESS", None))
                before = ports_listed(service)
                for label, applyto, changed, added, text in cases:
                    with self.subTest(label):
                        self.assertEqual(update(service, applyto, changed), ("ERROR", text))
                        kind, what = service.add(added)
                        self.assertEqual(kind, "ERROR")
                        self.assertEqual(what, text.replace("ttyS31", "ttyS39") if label == "name" else text)
                        self.assertEqual(ports_listed(service), before)
                self.assertTrue(listening(tcp_b), "B stopped listening")
                # Its own port is no conflict.
                self.assertEqual(update(service, "B", tcp_server("B", "ttyS34", tcp_b)), ("SUCCESS", None))
                self.assertEqual(update(service, "B", tcp_server("B", "ttyS31", tcp_b)), ("SUCCESS", None))
                service = self.restarted(service)
                self.assertEqual(ports_listed(service), before)
                self.assertTrue(listening(tcp_a) and listening(tcp_b))
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)


def held_port(kind):
    """A socket of another program that holds a port on every IPv4 address (listening, for TCP):
    the service can neither listen on it nor bind it."""
    holder = socket.socket(socket.AF_INET, kind)
    holder.bind(("0.0.0.0", 0))
    if kind == socket.SOCK_STREAM:
        holder.listen(1)
    return holder


def local_port_listed(service, name):
    """The incomeport a connection is listed with."""
    _, _, listing = reply_type(service.request(op("GETLIST")))
    for connection in listing.findall("connection"):
        if connection.findtext("name") == name:
            return int(connection.find("network/incomeport").get("port"))
    return None


class UpdateOntoAHeldPort(StoreCase):
    """UPDATE onto a network port another program holds answers ERROR with the reason ADD gives for
    it, and the connection goes on untouched: listed, stored and serving on its old port."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.master, _ = pty_port(os.path.join(self.root, "dev"), "ttyS40")
        self.addCleanup(os.close, self.master)

    def assert_port_open(self, service):
        """The connection's port opens on its own thread after an ADD or a start, and bytes that
        come before that are not kept (no port buffer): wait for it."""
        def port_open():
            status = service.status("A")
            return status is not None and status.find("port").get("state") == "2"
        self.assertTrue(wait_until(port_open), "the port did not open")

    def assert_serves_tcp(self, port):
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as peer:
            peer.sendall(b"to the port")
            self.assertEqual(read_exactly(self.master, 11), b"to the port")
            os.write(self.master, b"to the peer")
            self.assertEqual(recv_exactly(peer, 11), b"to the peer")

    def assert_serves_udp(self, port):
        self.peer.sendto(b"to the port", ("127.0.0.1", port))
        self.assertEqual(read_exactly(self.master, 11), b"to the port")
        os.write(self.master, b"to the peer")
        self.assertEqual(self.peer.recvfrom(64)[0], b"to the peer")

    def test_refused_and_the_old_port_serves_on(self):
        self.peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # the UDP connection's host
        self.addCleanup(self.peer.close)
        self.peer.bind(("127.0.0.1", 0))
        self.peer.settimeout(WAIT)
        peer_port = self.peer.getsockname()[1]

        def udp_to_peer(name, com, port):
            return ('<connection><type>UDP</type><name>%s</name><network><host name="127.0.0.1" port="%d"/>'
                    '<incomeport port="%d"/></network><port><name>%s</name></port></connection>'
                    % (name, peer_port, port, com))

        cases = [("raw server's TCP port", socket.SOCK_STREAM, tcp_server, self.assert_serves_tcp),
                 ("UDP connection's port", socket.SOCK_DGRAM, udp_to_peer, self.assert_serves_udp)]
        for label, kind, connection, serves in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                os.symlink(os.path.join(self.root, "dev"), os.path.join(root, "dev"))
                old_port = free_port(kind)
                holder = held_port(kind)
                self.addCleanup(holder.close)
                held = holder.getsockname()[1]
                service = self.started(Service(root, extra=NO_PAUSE))
                self.assertEqual(service.add(connection("A", "ttyS40", old_port)), ("SUCCESS", None))
                self.assert_port_open(service)
                serves(old_port)
                stored = stored_entries(root)
                with open(os.path.join(config_dir(root), "A", "settings.val"), "rb") as f:
                    settings = f.read()

                kind_added, why_added = service.add(connection("B", "ttyS41", held))
                self.assertEqual(kind_added, "ERROR")
                self.assertIn("Address already in use", why_added)
                self.assertEqual(update(service, "A", connection("A", "ttyS40", held)), ("ERROR", why_added))

                self.assertEqual(service.listed(), ["A"])
                self.assertEqual(local_port_listed(service, "A"), old_port)
                serves(old_port)
                service = self.restarted(service)
                self.assertEqual(stored_entries(root), stored)
                with open(os.path.join(config_dir(root), "A", "settings.val"), "rb") as f:
                    self.assertEqual(f.read(), settings)
                self.assertEqual(local_port_listed(service, "A"), old_port)
                self.assert_port_open(service)
                serves(old_port)
                code, err = service.stop()
                self.assertEqual(code, 0, err)


class StoredButNotLoaded(StoreCase):
    """A stored connection that cannot load is logged with its name and reason, and DELETE of its
    name removes it, so it never comes back once the connection in its way has gone."""

    def test_logged_and_deleted(self):
        with tempfile.TemporaryDirectory() as root:
            service = self.started(Service(root, extra=NO_PAUSE))
            self.assertEqual(service.add(server("A", "ttyS50")), ("SUCCESS", None))
            code, err = service.stop()
            self.assertEqual(code, 0, err)
            # B: a second key for A's port, as an older release could leave.
            config = config_dir(root)
            os.mkdir(os.path.join(config, "B"), 0o700)
            with open(os.path.join(config, "A", "settings.val"), "rb") as f, \
                    open(os.path.join(config, "B", "settings.val"), "wb") as g:
                g.write(f.read())

            service = self.started(LoggedService(root, extra=NO_PAUSE))
            try:
                self.assertEqual(service.listed(), ["A"])
                service.wait_log("Connection B is stored but was not loaded: Port ttyS50 [Real] is already in "
                                 "use. Connection was not created.")
                self.assertEqual(delete(service, "B"), ("SUCCESS", None))
                service.wait_log('"B" connection was deleted')
                self.assertEqual(stored_entries(root), ["A"])
                self.assertEqual(service.listed(), ["A"])
                self.assertEqual(delete(service, "A"), ("SUCCESS", None))
                service = self.restarted(service)
                self.assertEqual(service.listed(), [])
                self.assertEqual(stored_entries(root), [])
            finally:
                code, err = service.stop()
            self.assertEqual(code, 0, err)


class DeleteLoggedOnce(StoreCase):
    """DELETE of a running connection writes its one line."""

    def test_one_line_per_deletion(self):
        with tempfile.TemporaryDirectory() as root:
            service = self.started(LoggedService(root, extra=NO_PAUSE))
            self.assertEqual(service.add(server("A", "ttyS70")), ("SUCCESS", None))
            self.assertEqual(delete(service, "A"), ("SUCCESS", None))
            self.assertEqual(service.add(server("after", "ttyS71")), ("SUCCESS", None))
            lines = service.wait_log('"after" client connection was created')
            self.assertEqual(sum('"A" connection was deleted' in line for line in lines), 1, "\n".join(lines))
            code, err = service.stop()
            self.assertEqual(code, 0, err)


class UnreadableStore(StoreCase):
    """A start whose stored connections cannot be listed fails and says why, on stderr and in the
    log, instead of running without them."""

    def test_the_start_fails_with_the_reason(self):
        def unreadable(config):
            os.chmod(config, 0)
            # root reads any folder; without these capabilities it is refused like anyone else
            return ("setpriv", "--bounding-set=-dac_override,-dac_read_search", "--") if os.geteuid() == 0 else ()

        def not_a_folder(config):
            shutil.rmtree(config)
            with open(config, "w") as f:
                f.write("x")
            return ()

        cases = [("unreadable folder", unreadable, "Permission denied"),
                 ("not a folder", not_a_folder, "Not a directory")]
        for label, spoil, reason in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                service = self.started(LoggedService(root, extra=NO_PAUSE))
                self.assertEqual(service.add(server("A", "ttyS72")), ("SUCCESS", None))
                code, err = service.stop()
                self.assertEqual(code, 0, err)
                config = config_dir(root)
                service = LoggedService(root, extra=NO_PAUSE)
                service.prefix = spoil(config)
                try:
                    self.started(service, wait_ready=False)
                    _, err = service.proc.communicate(timeout=WAIT)
                finally:
                    if os.path.isdir(config):
                        os.chmod(config, 0o700)  # the folder can be removed again
                self.assertNotEqual(service.proc.returncode, 0, err)
                why = "The stored connections cannot be read: folder %s cannot be listed: %s" % (config, reason)
                self.assertIn(why, err)
                self.assertEqual(sum(line.endswith(why) for line in service.log_lines()), 1,
                                 "\n".join(service.log_lines()))


class SmallStateFolder:
    """A tmpfs of a few inodes at `path`, mounted in a mount namespace of its own that a process of
    ours holds; services run in it through nsenter, and the test reaches its files through
    /proc/<holder>/root. Needs root (the tests run as root)."""

    def __init__(self, path, inodes):
        self.path = path
        os.makedirs(path)
        script = 'mount -t tmpfs -o size=4m,nr_inodes=%d,mode=0755 pvx-test "$0" && echo mounted && exec sleep 600'
        self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                        script % inodes, path],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.holder.stdout], [], [], WAIT)
        line = self.holder.stdout.readline() if ready else ""
        if line.strip() != "mounted":
            self.close()
            raise RuntimeError("a small tmpfs could not be mounted in a mount namespace of its own "
                               "(unshare and mount need root): " + self.holder.stderr.read())

    def inside(self, *parts):
        """A path of the tmpfs as this process reaches it."""
        return os.path.join("/proc/%d/root" % self.holder.pid, self.path.lstrip("/"), *parts)

    def enter(self):
        """The words that run a program inside the namespace."""
        return ("nsenter", "--mount=/proc/%d/ns/mnt" % self.holder.pid, "--wd=" + os.getcwd(), "--")

    def fill(self):
        """Takes every inode left; how many."""
        count = 0
        while True:
            try:
                with open(self.inside("fill-%d" % count), "w"):
                    pass
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                return count
            count += 1

    def remount_read_only(self):
        subprocess.run([*self.enter(), "mount", "-o", "remount,ro", self.path], check=True, timeout=WAIT)

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.communicate(timeout=WAIT)


class FullStateFolder(StoreCase):
    """With the state folder out of inodes DELETE still deletes and answers SUCCESS, what cannot be
    stored is refused with the reason and leaves nothing, and a restart removes the empty keys that
    refused writes of older releases left; read-only, DELETE answers ERROR and the connection runs
    on as it was."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        try:
            self.folder = SmallStateFolder(os.path.join(self.root, "state-tmpfs"), inodes=40)
        except (RuntimeError, OSError) as e:
            self.fail(str(e))  # not skipped: this machine cannot run the test, and it says why
        self.addCleanup(self.folder.close)
        os.makedirs(self.folder.inside("registry"))
        with open(self.folder.inside("registry", "LogFile.val"), "w") as f:
            f.write("sz\n" + os.path.join(self.root, "pvx.log"))

    def service(self):
        service = LoggedService(self.root, extra=dict(NO_PAUSE, PVX_STATE_DIR=self.folder.path))
        service.prefix = self.folder.enter()
        return self.started(service)

    def stored(self):
        return sorted(os.listdir(self.folder.inside("registry", "Config")))

    def test_delete_answers_the_truth(self):
        service = self.service()
        for number, name in enumerate(("keep", "gone")):
            self.assertEqual(service.add(server(name, "ttyS6%d" % number)), ("SUCCESS", None))
        # What a refused ADD of an older release left: an empty key.
        os.mkdir(self.folder.inside("registry", "Config", "left-empty"), 0o700)
        self.assertGreater(self.folder.fill(), 0)
        stored = self.stored()

        kind, what = service.add(server("late", "ttyS62"))
        self.assertEqual(kind, "ERROR")
        self.assertIn("No space left on device", what)
        kind, what = update(service, "keep", server("renamed", "ttyS60"))
        self.assertEqual(kind, "ERROR")
        self.assertIn("No space left on device", what)
        self.assertEqual(self.stored(), stored)
        self.assertEqual(sorted(os.listdir(self.folder.inside("registry", "Config", "keep"))), ["settings.val"])
        self.assertEqual(service.listed(), ["keep", "gone"])

        self.assertEqual(delete(service, "gone"), ("SUCCESS", None))
        self.assertEqual(service.listed(), ["keep"])
        self.assertEqual(self.stored(), ["keep", "left-empty"])

        code, err = service.stop()
        self.assertEqual(code, 0, err)
        service = self.service()  # still out of inodes
        self.assertEqual(service.listed(), ["keep"])
        self.assertEqual(self.stored(), ["keep"])
        service.wait_log("Removed key left-empty: the remains of an interrupted write")

        # Read-only: nothing can be deleted, and DELETE says so; the connection runs on.
        self.folder.remount_read_only()
        kind, what = delete(service, "keep")
        self.assertEqual(kind, "ERROR")
        self.assertIn("Connection keep was not deleted", what)
        self.assertIn("Read-only file system", what)
        self.assertEqual(service.listed(), ["keep"])
        self.assertIsNotNone(service.status("keep"))
        code, err = service.stop()
        self.assertEqual(code, 0, err)
        service = self.service()
        try:
            self.assertEqual(service.listed(), ["keep"])
        finally:
            code, err = service.stop()
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
