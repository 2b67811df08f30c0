#!/usr/bin/env python3
"""A crowd against the Telnet and HTTP decoys for minutes: ten loopback
addresses with eight idle connections each to each decoy, every connection
the program closes (at the end of its 30- or 60-s wait, or at once when it
is refused) opened again at once; meanwhile a client from another address
tries a login on HTTP (curl, Basic credentials) and on Telnet, one after
the other, once a second. Reported: how many of the client's tries were
answered and had their credentials recorded, and how many connections the
crowd opened. The end-to-end test of the same crowd runs for 20 s; this
runs long enough for the decoys' waits to end and the crowd to refill.

Run as root (private network namespace):

    /usr/bin/python3 bench/crowd.py [SECONDS]
"""
import sys
import time

from bench_common import Bed, conftest
from test_engine import Crowd, logins_of  # tests/e2e is on the path through bench_common

CLIENT = "127.0.0.50"
PACE = 1.0  # seconds from one try to the next, about a person's pace


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 180
    bed = Bed()
    lw = bed.lw
    try:
        lw.install(services=["Telnet", "HTTP"], quiet=0)
        lw.start()
        conftest.wait_listening(23)
        conftest.wait_listening(80)
        crowd = Crowd([23, 80])
        tries, failures = [], []
        try:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                began = time.monotonic()
                tries.append(len(tries))
                logins_of(CLIENT, tries[-1:], failures, "hunter%d", "toor%d")
                time.sleep(max(0.0, PACE - (time.monotonic() - began)))
        finally:
            crowd.stop()
        time.sleep(3)
        logged = {(r["service"], r.get("password"))
                  for r in conftest.records(conftest.default_journal(lw))
                  if r.get("peer") == CLIENT and r["kind"] in ("auth-attempt", "login-attempt")}
        for service, password in (("HTTP", "hunter%d"), ("Telnet", "toor%d")):
            answered = len(tries) - sum(1 for f in failures if f[0] == service)
            recorded = sum(1 for n in tries if (service, password % n) in logged)
            print("%-6s tries %4d, answered %4d (%.1f %%), credentials recorded %4d (%.1f %%)"
                  % (service, len(tries), answered, 100.0 * answered / len(tries), recorded,
                     100.0 * recorded / len(tries)))
        print("crowd: %d connections opened in %.0f s" % (crowd.opened, seconds))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
