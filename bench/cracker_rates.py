#!/usr/bin/env python3
"""How many records a minute hydra and medusa, at their default settings
(hydra's 16 tasks, medusa's one thread), make the Windows Server persona's
FTP and Telnet decoys write: the figure each peer's record budget must stay
above so that a cracker's every try is recorded. Each tool runs for SECONDS
(default 60; runs may be named after it, as
medusa-FTP) against one decoy with lists longer than it can finish; the
journal's records of the peer (events and session ends) are then counted
over the busiest minute, beside the login attempts among them and any
suppressed record (there must be none).

Run as root (private network namespace):

    /usr/bin/python3 bench/cracker_rates.py [SECONDS]
"""
import json
import os
import signal
import subprocess
import sys
import time

from bench_common import Bed, conftest

RUNS = [
    ("hydra", "FTP", lambda u, p: ["hydra", "-I", "-L", u, "-P", p, "ftp://127.0.0.1"]),
    ("hydra", "Telnet", lambda u, p: ["hydra", "-I", "-L", u, "-P", p, "telnet://127.0.0.1"]),
    ("medusa", "FTP", lambda u, p: ["medusa", "-h", "127.0.0.1", "-U", u, "-P", p, "-M", "ftp"]),
    ("medusa", "Telnet",
     lambda u, p: ["medusa", "-h", "127.0.0.1", "-U", u, "-P", p, "-M", "telnet"]),
]


def peer_records(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")[:-1]
    got = [json.loads(line) for line in lines]
    return [r for r in got if r.get("peer") == "127.0.0.1"]


def busiest_minute(times):
    """The most records in any 60 seconds."""
    best, first = 0, 0
    for last in range(len(times)):
        while times[last] - times[first] >= 60:
            first += 1
        best = max(best, last - first + 1)
    return best


def seconds_of(record):
    t = record["time"]  # 2024-01-04T09:05:03.123Z
    h, m, s = t[11:13], t[14:16], t[17:23]
    return int(t[8:10]) * 86400 + int(h) * 3600 + int(m) * 60 + float(s)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    only = sys.argv[2:]  # "medusa-FTP" and the like: just those runs
    bed = Bed()
    try:
        users = os.path.join(bed.tmp, "users")
        passwords = os.path.join(bed.tmp, "passwords")
        with open(users, "w") as f:
            f.write("".join("user%d\n" % i for i in range(200)))
        with open(passwords, "w") as f:
            f.write("".join("Passw0rd%d\n" % i for i in range(500)))
        for tool, service, command in RUNS:
            if only and "%s-%s" % (tool, service) not in only:
                continue
            lw, _ = __import__("bench_common").fresh_monitor(bed, "journal")
            lw.install(services=[service], quiet=0)
            lw.seed({conftest.PRODUCT_KEY: {"Persona": "windows"}})
            lw.start()
            conftest.wait_listening(conftest.PORTS[service])
            # A session of its own, so that hydra's tasks end with it.
            proc = subprocess.Popen(command(users, passwords), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    cwd=bed.tmp, start_new_session=True)
            try:
                proc.wait(seconds)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            # Stopping tells what the budget held back, and writes it all.
            lw.stop()
            got = peer_records(conftest.default_journal(lw))
            times = sorted(seconds_of(r) for r in got)
            summaries = [r for r in got if r["kind"] == "suppressed"]
            held = sum(r["suppressed"] for r in summaries)
            made = len(got) - len(summaries) + held
            tries = [(r.get("user"), r.get("password")) for r in got
                     if r["kind"] == "login-attempt"]
            logins = len(tries) + sum(r.get("loginAttempts", 0) for r in summaries)
            print("%-6s %-6s %5d records written in the busiest minute; in %.0f s %d records "
                  "made (%.0f a minute), %d of them held back; %d login attempts (%.0f a "
                  "minute), those written %s"
                  % (tool, service, busiest_minute(times), seconds, made, made * 60 / seconds,
                     held, logins, logins * 60 / seconds,
                     "all different pairs" if len(set(tries)) == len(tries) else "with repeats"),
                  flush=True)
    finally:
        bed.close()


if __name__ == "__main__":
    main()
