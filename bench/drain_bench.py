#!/usr/bin/env python3
"""The GUI thread's drain of a burst of event lines into the visible warnings
window, against a bare add loop on the same list box (drain_bench.exe), under
Wine on a virtual display. Run as root: /usr/bin/python3 bench/drain_bench.py [LINES]"""
import sys

from bench_common import run_console


def main():
    return run_console("drain_bench", sys.argv[1] if len(sys.argv) > 1 else "10000")


if __name__ == "__main__":
    sys.exit(main())
