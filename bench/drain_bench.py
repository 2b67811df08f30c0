#!/usr/bin/env python3
"""The GUI thread's drain of a burst of event lines into the visible warnings
window, against a bare add loop on the same list box (drain_bench.exe), under
Wine on a virtual display. Run as root: /usr/bin/python3 bench/drain_bench.py [LINES]"""
import os
import subprocess
import sys

from bench_common import Bed, conftest


def main():
    lines = sys.argv[1] if len(sys.argv) > 1 else "10000"
    bed = Bed()
    try:
        exe = os.path.join(conftest.BUILD, "drain_bench.exe")
        out = subprocess.run(["wine", exe, lines], env=bed.lw.env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=600)
        sys.stdout.write(out.stdout)
        if out.returncode != 0:
            sys.stdout.write(out.stderr)
            return 1
    finally:
        bed.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
