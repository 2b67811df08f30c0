"""The README's first command on a machine without a desktop: ./lurewatch.sh
starts a virtual display, registers the build as installed in an empty
prefix (nobody could answer the Install dialog there), prints each new
journal line as it is written and ends with the program."""
import json
import os
import select
import signal
import socket
import subprocess
import time

from conftest import BUILD, EXE, PRODUCT_KEY, ROOT, UNINSTALL_KEY, scaled


def read_lines(proc, until, timeout, idle=None):
    """The script's output lines until one satisfies until; all of them.
    idle is called whenever the script has been quiet for a moment."""
    lines, pending = [], b""
    end = time.monotonic() + scaled(timeout)
    while time.monotonic() < end:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if not ready:
            if idle:
                idle()
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            lines.append(line.decode("utf-8", "replace"))
            if until(lines[-1]):
                return lines
    raise AssertionError("timed out; the script wrote %r" % lines)


def send_datagram():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(b"not a Back Orifice packet", ("127.0.0.1", 31337))


def test_without_a_desktop_new_journal_lines_reach_the_terminal(lw):
    env = dict(lw.env, LW_BUILD=BUILD)
    env.pop("DISPLAY")
    proc = subprocess.Popen([os.path.join(ROOT, "lurewatch.sh")], env=env, cwd=lw.tmp,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        lines = read_lines(proc, lambda l: l.startswith("running "), 300)
        assert any(l.startswith("no desktop: running on the virtual display :") for l in lines)
        assert lw.reg_query(UNINSTALL_KEY)["UninstallString"] == (
            "REG_SZ", '"%s" -u' % lw.winpath(EXE))
        assert lw.reg_query(PRODUCT_KEY)["Back Orifice"] == ("REG_DWORD", 1)

        # Datagrams until one shows up as a journal line.
        lines = read_lines(proc, lambda l: l.startswith("{") and "31337" in l, 60,
                           idle=send_datagram)
        record = json.loads(lines[-1])
        assert "Back Orifice" in json.dumps(record)

        # Ctrl+C in the terminal: the program, the display and the journal's
        # reader all end with the script.
        os.killpg(proc.pid, signal.SIGINT)
        assert proc.wait(scaled(60)) != 0
        left = subprocess.run(["ps", "-o", "pid=,comm=", "-s", str(proc.pid)],
                              capture_output=True, text=True).stdout.split("\n")
        assert [l for l in left if l.strip()] == []
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
