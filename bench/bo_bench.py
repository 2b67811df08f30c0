#!/usr/bin/python3
"""Throughput of the Back Orifice decoy under Wine.

1. Datagrams per second through the live decoy (each ping deciphered, logged
   in the warnings window and answered with a PONG), against bo_echo.exe, a
   bare recvfrom-sendto loop under the same Wine, as a ratio. Both are driven
   the same way: a window of pings in flight, a new one sent for every answer,
   each from the next of SENDERS loopback addresses in turn, so that no
   address comes near the decoy's reply budget (a burst, then 10 a second).
2. A burst of 20000 pings from one address sent as fast as loopback takes
   them: how many are logged (all) and answered (the budget's worth).

Run as root (private network namespace), after building into LW_BUILD:
    LW_BUILD=/work/main/build-bo /usr/bin/python3 bench/bo_bench.py [SECONDS]
"""
import itertools
import os
import select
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
SENDERS = 1000


def client_socket(address="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    try:
        s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
    except OSError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
    return s


def closed_loop(port, seconds, window=32):
    """Answers per second with `window` pings kept in flight."""
    socks = [client_socket("127.0.%d.%d" % (1 + i // 250, 1 + i % 250)) for i in range(SENDERS)]
    by_fd = {s.fileno(): s for s in socks}
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLIN)
    turn = itertools.cycle(socks)
    target = ("127.0.0.1", port)

    def send_one():
        next(turn).sendto(PING, target)

    def answers(timeout_ms):
        got = 0
        for fd, _ in poller.poll(timeout_ms):
            by_fd[fd].recv(65536)
            got += 1
        return got

    for _ in range(200):  # warm up
        send_one()
        while not answers(2000):
            send_one()
    sent = answered = 0
    for _ in range(window):
        send_one()
        sent += 1
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        got = answers(2000)
        if not got:
            got = window  # refill what was lost
        else:
            answered += got
        for _ in range(got):
            send_one()
            sent += 1
    elapsed = time.monotonic() - start
    for s in socks:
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
            print("  burst of %d pings from one address sent in %.2f s: %d answered (the reply"
                  " budget), %d logged (%.1f s until the log settled)%s"
                  % (BURST, send_time, burst_answered, burst_logged, handled,
                     "" if delivered is None else "; %d reached the output" % delivered))
    finally:
        display.stop()


if __name__ == "__main__":
    main()
