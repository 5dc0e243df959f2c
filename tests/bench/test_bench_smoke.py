"""The bridge benchmark on tiny sizes against pvx_serv alone: every byte arrives exactly, round trips
come back, and the scale figures are taken; no figure is judged."""
import os
import subprocess
import sys
import unittest

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "bench", "bridge_bench.py")


class BenchSmoke(unittest.TestCase):
    def test_quick_run_against_the_service(self):
        run = subprocess.run([sys.executable, SCRIPT, "--quick", "--bridges", "pvx_serv", "--connections", "3"],
                             capture_output=True, text=True, timeout=60)
        out = run.stdout
        self.assertEqual(run.returncode, 0, out + run.stderr)
        self.assertNotIn("FAILED", out)
        rows = [line for line in out.splitlines() if line.startswith("pvx_serv |")]
        self.assertEqual(len(rows), 2, out)  # the path row and the scale row
        path_cells = rows[0].split(" | ")
        self.assertEqual(len(path_cells), 8, rows[0])
        self.assertTrue(all(cell not in ("", "-") for cell in path_cells), rows[0])


if __name__ == "__main__":
    unittest.main()
