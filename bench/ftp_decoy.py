#!/usr/bin/env python3
"""How fast the FTP decoy takes, logs and answers sequential connections,
against a bare accept-send-close loop of ours under the same Wine, and how
big the executable is. Run as root (private network namespace):

    /usr/bin/python3 bench/ftp_decoy.py [SECONDS]
"""
import os
import socket
import sys

from bench_common import OUTPUT_MODES, Bed, conftest, fresh_monitor, rate


def one_connection(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        data = b""
        while True:
            chunk = s.recv(64)
            if not chunk:
                break
            data += chunk
    assert len(data) == 28, data


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    print("qmrlw.exe: %d bytes" % os.path.getsize(conftest.EXE))
    bed = Bed()
    try:
        bare = bed.helper("bare_accept", 2121)
        conftest.wait_listening(2121)
        bare_rate = rate(lambda: one_connection(2121), seconds)
        bare.kill()
        print("bare accept-send-close loop: %8.1f connections/s" % bare_rate)
        for mode in OUTPUT_MODES:
            lw, outputs = fresh_monitor(bed, mode)
            try:
                lw.install(services=["FTP"], quiet=0)
                outputs.seed(lw)
                lw.start()
                conftest.wait_listening(21)
                decoy_rate = rate(lambda: one_connection(21), seconds)
                logged = int(lw.ctl("count")[1])
                delivered = outputs.delivered(lw)
            finally:
                lw.stop()
                outputs.close()
            print("FTP decoy, outputs %-10s %8.1f connections/s, ratio decoy/bare %.2f, "
                  "%d lines logged%s" % (mode + ":", decoy_rate, decoy_rate / bare_rate, logged,
                                         "" if delivered is None else
                                         ", %d delivered" % delivered))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
