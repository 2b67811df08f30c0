#!/usr/bin/env python3
"""How fast the FTP decoy takes, logs and answers sequential connections,
against a bare accept-send-close loop of ours under the same Wine, and how
big the executable is. The bare loop and the decoy run side by side and are
measured in alternating rounds of one second, so that the load of a shared
machine weighs on both alike; the ratio is that of the totals.

Optionally, OLD_EXE (a qmrlw.exe of an earlier build) runs beside them and
takes its turn in the same rounds, so the two builds are compared in one run.

Run as root (private network namespace):

    /usr/bin/python3 bench/ftp_decoy.py [SECONDS] [OLD_EXE]
"""
import os
import socket
import sys

from bench_common import OUTPUT_MODES, Bed, conftest, fresh_monitor, rate, read_to_close

ROUND = 1.0  # seconds of each turn


def one_connection(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        data = read_to_close(s)
    assert len(data) == 28, data


def rounds(ports, seconds):
    """Connections per second on each port, its turns interleaved with the
    others' for about `seconds` each."""
    done = dict.fromkeys(ports, 0.0)
    for _ in range(max(1, int(seconds / ROUND))):
        for port in ports:
            done[port] += rate(lambda: one_connection(port), ROUND) * ROUND
    turns = max(1, int(seconds / ROUND)) * ROUND
    return {port: count / turns for port, count in done.items()}


def start_decoy(bed, mode, exe=None):
    lw, outputs = fresh_monitor(bed, mode)
    lw.install(services=["FTP"], quiet=0)
    outputs.seed(lw)
    lw.start(exe=exe)
    conftest.wait_listening(21)
    return lw, outputs


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    old_exe = sys.argv[2] if len(sys.argv) > 2 else None
    print("qmrlw.exe: %d bytes" % os.path.getsize(conftest.EXE))
    bed = Bed()
    try:
        bare = bed.helper("bare_accept", 2121)
        conftest.wait_listening(2121)
        for mode in OUTPUT_MODES:
            lw, outputs = start_decoy(bed, mode)
            old = None
            try:
                ports = [2121, 21]
                if old_exe:
                    # The earlier build on the same port would clash: it
                    # gets a prefix of its own and runs in turn.
                    got = rounds(ports, seconds)
                    logged = int(lw.ctl("count")[1])
                    delivered = outputs.delivered(lw)
                    lw.stop()
                    outputs.close()
                    lw = None
                    old, old_outputs = start_decoy(bed, mode, exe=old_exe)
                    try:
                        old_got = rounds(ports, seconds)
                    finally:
                        old.stop()
                        old_outputs.close()
                else:
                    got = rounds(ports, seconds)
                    logged = int(lw.ctl("count")[1])
                    delivered = outputs.delivered(lw)
            finally:
                if lw:
                    lw.stop()
                    outputs.close()
            print("FTP decoy, outputs %-10s %8.1f connections/s, bare loop %8.1f, "
                  "ratio decoy/bare %.2f, %d lines logged%s"
                  % (mode + ":", got[21], got[2121], got[21] / got[2121], logged,
                     "" if delivered is None else ", %d delivered" % delivered))
            if old:
                print("  earlier build, outputs %-10s %8.1f connections/s, bare loop %8.1f, "
                      "ratio %.2f" % (mode + ":", old_got[21], old_got[2121],
                                      old_got[21] / old_got[2121]))
        bare.kill()
    finally:
        bed.close()


if __name__ == "__main__":
    main()
