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


def rate(work, seconds):
    """Calls work() repeatedly for about `seconds`; returns calls per second."""
    done = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        work()
        done += 1
    return done / (time.monotonic() - start)
