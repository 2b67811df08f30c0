#!/usr/bin/env python3
"""What each peer's record budget costs an event, against a bare loop over
the same events in the same run (budget_check.exe), under Wine. Run as root:
/usr/bin/python3 bench/budget_check.py [EVENTS]"""
import sys

from bench_common import run_console


def main():
    return run_console("budget_check", sys.argv[1] if len(sys.argv) > 1 else "2000000")


if __name__ == "__main__":
    sys.exit(main())
