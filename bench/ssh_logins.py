#!/usr/bin/env python3
"""How fast the SSH decoy takes password attempts, and what each costs in
CPU, against the bare accept-send-close loop of ours (bench/bare_accept.cpp)
in the same run under the same Wine.

A client (paramiko) opens a connection, goes through the version exchange,
the curve25519 key exchange and the service request, and tries five
passwords (one fewer than the decoy allows), each refused, then closes; the
rate is password attempts per second, and also connections per second. The
CPU per attempt is that of the program's process and of its prefix's
wineserver (where every socket call of a Wine process goes), from /proc;
the bare loop's is taken the same way per connection. With each of the
places the events go besides the warnings window: none, the journal (the
default), syslog over TCP to a real rsyslogd on loopback. Run as root
(private network namespace):

    /usr/bin/python3 bench/ssh_logins.py [SECONDS]
"""
import os
import socket
import sys
import time

import paramiko

from bench_common import OUTPUT_MODES, Bed, against_bare_loop, conftest, fresh_monitor
from ftp_decoy import one_connection
from telnet_http_decoys import clearer

TRIES = 5
TICKS = os.sysconf("SC_CLK_TCK")


def prefix_cpu(prefix, names):
    """CPU seconds so far of the processes of a Wine prefix whose command
    line names one of names (the program, the bare loop, wineserver)."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() not in environ:
            continue
        if any(name.encode() in cmdline for name in names):
            total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


def login_round():
    """One connection with TRIES refused passwords."""
    with socket.create_connection(("127.0.0.1", 22), timeout=30) as s:
        t = paramiko.Transport(s)
        t.start_client(timeout=30)
        for n in range(TRIES):
            try:
                t.auth_password("root", "guess%d" % n)
            except paramiko.AuthenticationException:
                pass
            else:
                raise AssertionError("a login succeeded")
        t.close()


def measured(prefix, names, work, seconds):
    """Calls per second of work and CPU seconds per call."""
    before = prefix_cpu(prefix, names)
    start = time.monotonic()
    done = 0
    while time.monotonic() - start < seconds:
        work()
        done += 1
    elapsed = time.monotonic() - start
    return done / elapsed, (prefix_cpu(prefix, names) - before) / max(done, 1)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    bed = Bed()
    try:
        bare_rate, bare_cpu = against_bare_loop(bed, lambda port: measured(
            bed.lw.prefix, ["bare_accept", "wineserver"], lambda: one_connection(port), seconds))
        print("bare accept-send-close loop: %8.1f connections/s, %.2f ms CPU each"
              % (bare_rate, bare_cpu * 1000))
        for mode in OUTPUT_MODES:
            lw, outputs = fresh_monitor(bed, mode)
            try:
                lw.install(services=["SSH"], quiet=0)
                outputs.seed(lw)
                lw.start()
                conftest.wait_listening(22)
                login_round()  # the host key is made or loaded at the first
                rounds, cpu = measured(lw.prefix, ["qmrlw", "wineserver"], login_round,
                                       seconds)
                logged = [0]
                clearer(lw, logged)()
            finally:
                lw.stop()
                outputs.close()
            attempts = rounds * TRIES
            print("SSH, password attempts/s (%d per connection), outputs %-10s %7.1f/s, "
                  "%5.1f connections/s, ratio connections decoy/bare %.3f, %.2f ms CPU per "
                  "attempt (%.1f x a bare connection), %d lines logged"
                  % (TRIES, mode + ":", attempts, rounds, rounds / bare_rate,
                     cpu / TRIES * 1000, cpu / TRIES / bare_cpu if bare_cpu else 0, logged[0]))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
