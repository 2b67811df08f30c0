#!/usr/bin/python3
"""Throughput of the Back Orifice decoy under Wine.

1. Datagrams per second through the live decoy (each ping deciphered, logged
   in the warnings window and answered with a PONG), against bo_echo.exe, a
   bare recvfrom-sendto loop under the same Wine, as a ratio. Both are driven
   the same way: a window of pings in flight, a new one sent for every answer.
2. A burst of 20000 pings sent as fast as loopback takes them: how many are
   answered and how many logged.

Run as root (private network namespace), after building into LW_BUILD:
    LW_BUILD=/work/main/build-bo /usr/bin/python3 bench/bo_bench.py [SECONDS]
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import conftest  # noqa: E402  (moves this process into its own network namespace)
from conftest import BUILD, Display, Lurewatch, make_template, wait_listening  # noqa: E402
from test_backorifice import request  # noqa: E402
from bench_common import OUTPUT_MODES, Outputs  # noqa: E402

PING = request(1)
BURST = 20000
SO_RCVBUFFORCE = 33


def client_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    try:
        s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
    except OSError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
    return s


def closed_loop(port, seconds, window=32):
    """Answers per second with `window` pings kept in flight."""
    s = client_socket()
    s.settimeout(2)
    target = ("127.0.0.1", port)
    for _ in range(200):  # warm up
        s.sendto(PING, target)
        s.recv(65536)
    sent = answered = 0
    for _ in range(window):
        s.sendto(PING, target)
        sent += 1
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        try:
            s.recv(65536)
            answered += 1
            s.sendto(PING, target)
            sent += 1
        except socket.timeout:
            for _ in range(window):  # refill what was lost
                s.sendto(PING, target)
                sent += 1
    elapsed = time.monotonic() - start
    s.close()
    return answered / elapsed, answered, sent, 200


def settled_count(lw, quiet_polls=3):
    """The warnings window's line count once it has stopped growing."""
    last, same = -1, 0
    while same < quiet_polls:
        time.sleep(1)
        code, text = lw.ctl("count")
        count = int(text) if code == 0 else -1
        same = same + 1 if count == last else 0
        last = count
    return last


def decoy(display, mode):
    lw = Lurewatch(display, tempfile.mkdtemp(prefix="bo-bench-"))
    lw.outputs = Outputs(mode, lw.tmp)
    lw.install(services=["Back Orifice"], quiet=0)
    lw.outputs.seed(lw)
    lw.start()
    wait_listening(31337, udp=True)
    return lw


def finish(lw):
    lw.stop()
    lw.outputs.close()
    shutil.rmtree(lw.tmp, ignore_errors=True)


def burst(display, mode):
    lw = decoy(display, mode)
    s = client_socket()
    answers = [0]
    stop = threading.Event()

    def receive():
        s.settimeout(0.2)
        while not stop.is_set():
            try:
                s.recv(65536)
                answers[0] += 1
            except socket.timeout:
                pass

    reader = threading.Thread(target=receive)
    reader.start()
    start = time.monotonic()
    for _ in range(BURST):
        s.sendto(PING, ("127.0.0.1", 31337))
    send_time = time.monotonic() - start
    logged = settled_count(lw)
    handled = time.monotonic() - start
    delivered = lw.outputs.delivered(lw)
    stop.set()
    reader.join()
    s.close()
    finish(lw)
    return send_time, answers[0], logged, handled, delivered


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    make_template()
    display = Display()
    try:
        lw = decoy(display, "none")
        echo = subprocess.Popen(["wine", os.path.join(BUILD, "bo_echo.exe"), "31338"], env=lw.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_listening(31338, udp=True)
        echo_rate, echo_answered, echo_sent, _ = closed_loop(31338, seconds)
        echo.kill()
        echo.wait()
        finish(lw)
        print("bare echo:   %8.0f datagrams/s  (%d answered of %d sent)" % (echo_rate, echo_answered,
                                                                         echo_sent))
        for mode in OUTPUT_MODES:
            lw = decoy(display, mode)
            rate, answered, sent, warm = closed_loop(31337, seconds)
            logged = settled_count(lw)
            finish(lw)
            print("outputs %s:" % mode)
            print("  live decoy:  %8.0f datagrams/s  (%d answered of %d sent in %.0f s; %d lines"
                  " logged for %d pings sent in all)" % (rate, answered, sent, seconds, logged,
                                                         sent + warm))
            print("  ratio decoy/echo: %.3f" % (rate / echo_rate))
            send_time, burst_answered, burst_logged, handled, delivered = burst(display, mode)
            print("  burst of %d pings sent in %.2f s: %d answered, %d logged (%.1f s until the"
                  " log settled)%s" % (BURST, send_time, burst_answered, burst_logged, handled,
                                       "" if delivered is None else
                                       "; %d reached the output" % delivered))
    finally:
        display.stop()


if __name__ == "__main__":
    main()
