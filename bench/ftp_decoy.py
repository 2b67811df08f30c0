#!/usr/bin/env python3
"""How fast the FTP decoy takes, logs and answers sequential connections,
against a bare accept-send-close loop of ours under the same Wine, and how
big the executable is. Run as root (private network namespace):

    /usr/bin/python3 bench/ftp_decoy.py [SECONDS]
"""
import os
import socket
import sys

from bench_common import Bed, conftest, rate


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
        bed.lw.install(services=["FTP"], quiet=0)
        bed.lw.start()
        conftest.wait_listening(21)
        decoy_rate = rate(lambda: one_connection(21), seconds)
        logged = int(bed.lw.ctl("count")[1])
        print("bare accept-send-close loop: %8.1f connections/s" % bare_rate)
        print("FTP decoy (logged, answered): %8.1f connections/s" % decoy_rate)
        print("ratio decoy/bare: %.2f" % (decoy_rate / bare_rate))
        print("lines logged: %d" % logged)
    finally:
        bed.close()


if __name__ == "__main__":
    main()
