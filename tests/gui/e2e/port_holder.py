"""Holds loopback TCP ports for the browser tests: each line read gets one held port number back
(see free_port in tests/support/service_process.py); the ports stay held until standard input ends,
which is when the test process that started this one ends."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from service_process import free_port  # noqa: E402

for _ in sys.stdin:
    print(free_port(), flush=True)
