#!/usr/bin/env python3
"""Resident memory of the program under a steady stream of events: Back
Orifice datagrams that are no command (each one a logged event, in the list
and the journal) at a fixed rate for a while, with the program's resident
set size sampled each minute. The event channel's storage is reused from its
start whenever the window has taken what waits, so the figure should level
off once the list has reached its limit of lines, whatever the number of
events logged; the bare figure is that of an idle program started the same
way, for comparison.

Run as root (private network namespace):

    /usr/bin/python3 bench/rss_soak.py [MINUTES] [EVENTS_PER_SECOND] [EXE]
"""
import socket
import sys
import time

from bench_common import Bed, conftest


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def program_pid(lw):
    """The Linux process that runs qmrlw.exe (wine may have exec'd into it)."""
    return lw.proc.pid


def main():
    minutes = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    per_second = float(sys.argv[2]) if len(sys.argv) > 2 else 200
    exe = sys.argv[3] if len(sys.argv) > 3 else None
    bed = Bed()
    lw = bed.lw
    try:
        lw.install(services=["Back Orifice"], quiet=1)
        lw.start(exe=exe)
        conftest.wait_listening(31337, udp=True)
        pid = program_pid(lw)
        time.sleep(5)
        idle = rss_kb(pid)
        print("idle: %d kB" % idle)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sent = 0
        began = time.monotonic()
        next_sample = began + 60
        while time.monotonic() - began < minutes * 60:
            # From many sender ports, so no reply budget is in the way.
            sock.sendto(b"garbage!", ("127.0.0.1", 31337))
            sent += 1
            due = began + sent / per_second
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if time.monotonic() >= next_sample:
                print("after %4.1f min: %7d events sent, RSS %d kB (%+d kB over idle)"
                      % ((time.monotonic() - began) / 60, sent, rss_kb(pid),
                         rss_kb(pid) - idle), flush=True)
                next_sample += 60
        time.sleep(5)
        final = rss_kb(pid)
        print("end: %d events sent, RSS %d kB, %+d kB over idle, %.1f bytes per event"
              % (sent, final, final - idle, (final - idle) * 1024.0 / max(sent, 1)))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
