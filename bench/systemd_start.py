#!/usr/bin/env python3
"""Start of pvx_serv in service mode with many stored connections, against a stand-in for systemd's
notify socket that keeps systemd's start rules: the start fails when READY=1 has not come within
TimeoutStartSec (default 90 s) or within the last EXTEND_TIMEOUT_USEC asked for, whichever ends
later. Prints, per count, the time to READY (every stored connection is loaded by then), the
longest gap between two notifications, and whether the start would have timed out.

    bench/systemd_start.py [--pause-ms 500] [--timeout-start 90] [COUNT ...]   (default 200 1000)
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import service_process  # noqa: E402
from service_process import Service, op, reply_type  # noqa: E402


def stored(root, count):
    """Stores count client connections (to a refused loopback port, on absent real ports)."""
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    service = Service(root, extra={"PVX_LOAD_PAUSE_MS": "0"}).start()
    try:
        for i in range(count):
            connection = ('<connection><type>CLIENT</type><name>bench %d</name><network>'
                          '<host name="127.0.0.1" port="%d"/></network><port><name>ttyBench%d</name>'
                          '</port></connection>' % (i, port, i))
            kind, what = service.add(connection)
            assert kind == "SUCCESS", what
    finally:
        stop(service)
    return closed


def stop(service):
    """SIGTERM and the time until the process ended (stopping many connections takes a while)."""
    began = time.monotonic()
    service.proc.send_signal(signal.SIGTERM)
    try:
        service.proc.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        service.proc.kill()
        service.proc.communicate()
    return time.monotonic() - began


def start(root, count, pause_ms, timeout_start):
    path = os.path.join(root, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(path)
    service = Service(root, args=(), extra={"NOTIFY_SOCKET": path, "PVX_LOAD_PAUSE_MS": str(pause_ms)})
    began = time.monotonic()
    deadline = began + timeout_start
    service.start(wait_ready=False)
    ready_at = None
    last = began
    longest_gap = 0.0
    timed_out = False
    status = ""
    try:
        while ready_at is None:
            manager.settimeout(max(0.0, deadline - time.monotonic()) + 0.001)
            try:
                message = manager.recv(4096).decode()
            except socket.timeout:
                timed_out = True
                break
            now = time.monotonic()
            if now > deadline:
                timed_out = True
                break
            longest_gap = max(longest_gap, now - last)
            last = now
            for line in message.split("\n"):
                key, _, value = line.partition("=")
                if key == "EXTEND_TIMEOUT_USEC":
                    deadline = max(deadline, now + int(value) / 1e6)
                elif key == "STATUS":
                    status = value
                elif key == "READY":
                    ready_at = now
        listed = 0
        if ready_at is not None:
            _, _, listing = reply_type(service.request(op("GETLIST")))
            listed = len(listing.findall("connection"))
    finally:
        stopped = stop(service)
        manager.close()
    return {
        "count": count,
        "ready_s": None if ready_at is None else ready_at - began,
        "listed": listed,
        "longest_gap_s": longest_gap,
        "timed_out": timed_out,
        "status": status,
        "stop_s": stopped,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pause-ms", type=int, default=500)
    parser.add_argument("--timeout-start", type=float, default=90.0)
    parser.add_argument("counts", type=int, nargs="*", default=[200, 1000])
    args = parser.parse_args()
    service_process.BIN = os.path.join(os.environ.get("PVX_BIN_DIR", os.path.join(HERE, "..", "build", "bin")),
                                       "pvx_serv")
    print("count | time to READY = all loaded (s) | listed | longest gap between notifications (s) | "
          "start time-out (TimeoutStartSec=%gs) | last status | time to stop on SIGTERM (s)" % args.timeout_start)
    for count in args.counts:
        with tempfile.TemporaryDirectory() as root:
            closed = stored(root, count)
            try:
                r = start(root, count, args.pause_ms, args.timeout_start)
            finally:
                closed.close()
        ready = "never" if r["ready_s"] is None else "%.1f" % r["ready_s"]
        print("%d | %s | %d | %.2f | %s | %s | %.1f" % (count, ready, r["listed"], r["longest_gap_s"],
                                                      "yes" if r["timed_out"] else "no", r["status"],
                                                      r["stop_s"]), flush=True)


if __name__ == "__main__":
    main()
