"""Shared by the benchmarks: the end-to-end test bed (private network
namespace, virtual display, fresh Wine prefix) without pytest's runner."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import conftest  # noqa: E402  (enters the private network namespace)


class Bed:
    def __init__(self):
        conftest.make_template()
        self.display = conftest.Display()
        self.tmp = tempfile.mkdtemp(prefix="lurewatch-bench.")
        self.lw = conftest.Lurewatch(self.display, self.tmp)

    def helper(self, name, *args):
        """Start one of our bench/*.cpp programs under the same Wine."""
        exe = os.path.join(conftest.BUILD, name + ".exe")
        return subprocess.Popen(["wine", exe] + [str(a) for a in args], env=self.lw.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def close(self):
        self.lw.stop()
        self.display.stop()
        subprocess.run(["rm", "-rf", self.tmp])


def run_console(name, *args):
    """Run one of our bench/*.cpp console programs under Wine in a fresh bed
    and print what it prints; the exit code to end with."""
    bed = Bed()
    try:
        exe = os.path.join(conftest.BUILD, name + ".exe")
        out = subprocess.run(["wine", exe] + [str(a) for a in args], env=bed.lw.env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=600)
        sys.stdout.write(out.stdout)
        if out.returncode != 0:
            sys.stdout.write(out.stderr)
            return 1
    finally:
        bed.close()
    return 0


BARE_PORT = 2121


def against_bare_loop(bed, work):
    """work(port) run against the bare accept-send-close loop of ours
    (bench/bare_accept.cpp) under the bed's Wine; what it returns."""
    bare = bed.helper("bare_accept", BARE_PORT)
    try:
        conftest.wait_listening(BARE_PORT)
        return work(BARE_PORT)
    finally:
        bare.kill()


def rate(work, seconds):
    """Calls work() repeatedly for about `seconds`; returns calls per second."""
    done = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        work()
        done += 1
    return done / (time.monotonic() - start)


def read_to_close(s):
    """Everything the peer sends on the connection until it closes it."""
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            return data
        data += chunk


# Where the decoys' events go besides the warnings window, for the ratios
# with and without the outputs: nothing, the journal (the default), or
# syslog over TCP to a real rsyslogd on loopback.
OUTPUT_MODES = ("none", "journal", "syslog-tcp")


class Outputs:
    """The registry values of a mode, and its collector while it runs."""

    def __init__(self, mode, tmp):
        self.mode = mode
        self.collector = None
        if mode == "syslog-tcp":
            from collector import Collector
            self.collector = Collector(os.path.join(tmp, "collector-%d" % time.monotonic_ns()))
            self.collector.start()

    def seed(self, lw):
        product = conftest.PRODUCT_KEY
        if self.mode == "none":
            lw.seed({product: {"JournalPath": ""}})
        elif self.mode == "syslog-tcp":
            lw.seed({product: {"JournalPath": "", "SyslogServer": "127.0.0.1",
                               "SyslogTransport": "tcp"}})

    def delivered(self, lw, settle=3):
        """What reached the output once it stopped growing: journal records or
        collector messages; None for no output."""
        if self.mode == "none":
            return None
        last, same = -1, 0
        while same < settle:
            time.sleep(1)
            if self.collector:
                count = len(self.collector.messages())
            else:
                path = os.path.join(lw.prefix, "drive_c", "ProgramData", "QMR", "Lurewatch",
                                    "events.jsonl")
                with open(path, "rb") as f:
                    count = f.read().count(b"\n")
            same = same + 1 if count == last else 0
            last = count
        return last

    def close(self):
        if self.collector:
            self.collector.stop()


def fresh_monitor(bed, mode):
    """A new prefix and monitor for one output mode; returns (lw, outputs)."""
    tmp = tempfile.mkdtemp(prefix="lurewatch-bench.", dir=bed.tmp)
    lw = conftest.Lurewatch(bed.display, tmp)
    return lw, Outputs(mode, tmp)
