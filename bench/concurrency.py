#!/usr/bin/env python3
"""Telnet and HTTP decoys with 1, 4, 16 and 64 clients at once, against a
bare loop of ours that serves connections the same way (side by side on
threads made once and kept, lines read through a buffer of the connection's
own), in the same run under the same Wine:

- HTTP requests with credentials per second (a connection each);
- Telnet login attempts per second (each client on one connection);

with the client-side latency of each request or attempt (p50, p99). The
clients are processes of their own, spread over loopback addresses so that
no address has more than 4 of them (the decoy serves at most 8 dialogues per
peer address). The default outputs (the journal) are on.

Optionally, OLD_EXE (a qmrlw.exe of an earlier build) is measured too, for
HTTP, so that the ratio to it can be given.

Run as root (private network namespace):

    /usr/bin/python3 bench/concurrency.py [SECONDS] [OLD_EXE]
"""
import multiprocessing
import socket
import statistics
import sys
import tempfile
import time

from bench_common import Bed, conftest
from telnet_http_decoys import PASSWORD_PROMPT, PROMPT, REJECTION, clearer, one_request, recv_exact

CLIENTS = (1, 4, 16, 64)
ADDRESSES = 16


def source(i):
    return ("127.0.0.%d" % (10 + i % ADDRESSES), 0)


def http_client(i, port, seconds, out):
    latencies = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        began = time.monotonic()
        one_request(port, source(i))
        latencies.append(time.monotonic() - began)
    out.put(latencies)


def telnet_client(i, port, seconds, out):
    latencies = []
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=source(i)) as s:
        s.sendall(b"\x00")
        assert recv_exact(s, len(PROMPT)) == PROMPT
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            began = time.monotonic()
            s.sendall(b"root\r\n")
            assert recv_exact(s, len(PASSWORD_PROMPT)) == PASSWORD_PROMPT
            s.sendall(b"toor\r\n")
            assert recv_exact(s, len(REJECTION) + len(PROMPT)) == REJECTION + PROMPT
            latencies.append(time.monotonic() - began)
    out.put(latencies)


def run_clients(client, port, count, seconds):
    """(operations per second, p50 ms, p99 ms) of count clients at once."""
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=client, args=(i, port, seconds, out))
             for i in range(count)]
    began = time.monotonic()
    for p in procs:
        p.start()
    latencies = []
    for _ in procs:
        latencies += out.get(timeout=seconds + 120)
    elapsed = time.monotonic() - began
    for p in procs:
        p.join()
    latencies.sort()
    p50 = statistics.median(latencies) * 1000
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1000
    return len(latencies) / elapsed, p50, p99


def measure(telnet_port, http_port, seconds, clear=lambda: None, http_only=False):
    figures = {}
    services = [("http", http_client, http_port), ("telnet", telnet_client, telnet_port)]
    for name, client, port in services[:1] if http_only else services:
        for count in CLIENTS:
            clear()
            figures[name, count] = run_clients(client, port, count, seconds)
    clear()
    return figures


def decoy_figures(bed, seconds, exe=None, http_only=False):
    lw = conftest.Lurewatch(bed.display, tempfile.mkdtemp(dir=bed.tmp))
    try:
        lw.install(services=["Telnet", "HTTP"], quiet=0)
        lw.start(exe=exe)
        conftest.wait_listening(23)
        conftest.wait_listening(80)
        return measure(23, 80, seconds, clearer(lw, [0]), http_only)
    finally:
        lw.stop()


def report(title, figures, bare=None):
    print(title + ":")
    for name in ("http", "telnet"):
        for count in CLIENTS if (name, CLIENTS[0]) in figures else ():
            rate, p50, p99 = figures[name, count]
            line = "  %-6s %2d clients: %8.1f/s  p50 %7.1f ms  p99 %7.1f ms" % (
                name, count, rate, p50, p99)
            if bare:
                line += "  ratio to the bare loop %.2f" % (rate / bare[name, count][0])
            print(line)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5
    old_exe = sys.argv[2] if len(sys.argv) > 2 else None
    bed = Bed()
    try:
        helpers = [bed.helper("telnet_http_bare", "telnet", 2323, "buffered", "concurrent"),
                   bed.helper("telnet_http_bare", "http", 8080, "buffered", "concurrent")]
        conftest.wait_listening(2323)
        conftest.wait_listening(8080)
        bare = measure(2323, 8080, seconds)
        for h in helpers:
            h.kill()
            h.wait()
        report("bare loop, buffered, 64 threads that accept and serve", bare)
        decoy = decoy_figures(bed, seconds)
        report("decoy (journal on)", decoy, bare)
        if old_exe:
            # One connection at a time: Telnet clients that hold theirs
            # would only wait for one another.
            old = decoy_figures(bed, seconds, old_exe, http_only=True)
            report("earlier build (journal on)", old, bare)
            for count in CLIENTS:
                print("  http %2d clients: this build / earlier build %.2f"
                      % (count, decoy["http", count][0] / old["http", count][0]))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
