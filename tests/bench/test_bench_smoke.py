"""The bridge benchmark on tiny sizes against pvx_serv alone, on a pty and on a virtual port: every
byte arrives exactly, round trips come back, and the pinned, scale, slow-reader, virtual-port,
stalled-client and
pyserial high-load and control-reply figures are taken; no figure is judged.
It runs as a user runs it, without the test environment's module path."""
import os
import subprocess
import sys
import unittest

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "bench", "bridge_bench.py")


class BenchSmoke(unittest.TestCase):
    def test_quick_run_against_the_service(self):
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        run = subprocess.run([sys.executable, SCRIPT, "--quick", "--bridges", "pvx_serv", "--connections", "3"],
                             capture_output=True, text=True, timeout=60, env=env)
        out = run.stdout
        self.assertEqual(run.returncode, 0, out + run.stderr)
        self.assertNotIn("FAILED", out)
        rows = [line for line in out.splitlines() if line.startswith("pvx_serv |")]
        # The path row, the scale row, the slow readers' row and the virtual-port scale row.
        self.assertEqual(len(rows), 4, out)
        path_cells = rows[0].split(" | ")
        self.assertEqual(len(path_cells), 10, rows[0])
        self.assertTrue(all(cell not in ("", "-") for cell in path_cells), rows[0])
        virtual = [line for line in out.splitlines() if line.startswith("pvx_serv virtual port |")]
        self.assertEqual(len(virtual), 1, out)
        cells = virtual[0].split(" | ")
        self.assertEqual(len(cells), 10, virtual[0])
        del cells[3:5]  # a virtual port's throughput is not taken pinned
        self.assertTrue(all(cell not in ("", "-") for cell in cells), virtual[0])
        self.assertIn("client A with a stalled client B / A alone", out)
        # pyserial's high-load test took a time on the bare pty and through the virtual port.
        for name in ("bare pty", "pvx_serv virtual port"):
            timed = [line for line in out.splitlines() if line.startswith(name + " ") and line.endswith(" s")]
            self.assertEqual(len(timed), 1, out)
        replies = [line.split(" | ") for line in out.split("Control replies:")[-1].splitlines()
                   if line.startswith(("5 |", "50 |"))]
        self.assertEqual([cells[0] for cells in replies], ["5", "50"], out)
        self.assertTrue(all(len(cells) == 5 and "" not in cells for cells in replies), out)
        self.assertIn("GETLIST 50 / 5 connections (time)", out)


if __name__ == "__main__":
    unittest.main()
