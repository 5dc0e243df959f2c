"""The console tool's ADD and UPDATE of settings the service cannot run with, against `pvx_serv
run`: each refusal says what is wrong in words and names the value, the exit code is 1, and the
service's connections stay as they were."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from service_process import Service, free_port, pty_port, run_console  # noqa: E402


def server(name, port, settings="9600,N,8,1", protocol=""):
    return ('<proto version="6.0"><operation type="ADD"><connection><type>SERVER</type><name>%s</name>'
            '<port><name>ttyS42</name><settings>%s</settings></port><network><incomeport port="%s"/>'
            '</network>%s</connection></operation></proto>' % (name, settings, port, protocol))


class ConsoleRefusals(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        master, _ = pty_port(os.path.join(self.root, "dev"), "ttyS42")
        self.addCleanup(os.close, master)
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def refused(self, words, says):
        """Runs the tool with the words: it must fail, print `says`, never a bare error number, and
        leave the service's connections as they were."""
        before = self.service.request('<proto version="6.0"><operation type="GETLIST"/></proto>')
        code, out = run_console(self.service.env, *words)
        self.assertEqual(code, 1, out)
        self.assertIn(says, out)
        self.assertNotIn("Unknown error", out)
        self.assertEqual(self.service.request('<proto version="6.0"><operation type="GETLIST"/></proto>'), before)

    def test_add_and_update_name_what_they_refuse(self):
        port = free_port()
        self.assertEqual(run_console(self.service.env, "ADD", "/XML=" + server("srv", port))[0], 0)
        settings = ('Error: incorrect COM port parameters: <settings> "%s": %s')
        cases = (
            ("port settings", server("srv", port, "9600,N,9,1"),
             settings % ("9600,N,9,1", 'data bits "9" are none of 5, 6, 7, 8')),
            ("port settings", server("srv", port, "abc"), settings % ("abc", 'baud rate "abc" is not a whole number')),
            ("port settings", server("srv", port, "0,N,8,1"), settings % ("0,N,8,1", 'baud rate "0" is below 1')),
            ("port settings", server("srv", port, "115200,X,8,1"),
             settings % ("115200,X,8,1", 'parity "X" is none of N, O, E, M, S')),
            ("listening port", server("srv", ""),
             "Error: incorrect network settings: <incomeport> port 0: a server listens on a port from 1 to 65535"),
            ("maximum", server("srv", port, protocol='<protocol><type>RAW</type><maxconnections value="0"/></protocol>'),
             "Error: incorrect protocol settings: <maxconnections> value 0: a server serves at least 1 client"),
        )
        for what, message, says in cases:
            with self.subTest(what=what, message=message):
                path = os.path.join(self.root, "connection.xml")
                with open(path, "w") as f:
                    f.write(message.replace("<name>srv</name>", "<name>new</name>"))
                self.refused(("ADD", path), says)
                with open(path, "w") as f:
                    f.write(message)
                self.refused(("UPDATE", "srv", path), says)


if __name__ == "__main__":
    unittest.main()
