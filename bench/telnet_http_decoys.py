#!/usr/bin/env python3
"""How fast the Telnet and HTTP decoys work through what their peers send,
each against two bare loops of ours doing the same socket work (the same
prompts and reply), one reading per line with a wait, a look at what has
arrived and one receive up to the line's end, the other through a buffer of
the connection's own that one receive fills with whatever has arrived, like
the decoys; in the same run, under the same Wine:

- Telnet login attempts per second through one connection, by a client that
  acknowledges at once and by one that delays its acknowledgements (the
  common default; the decoy sends the rejection and the next prompt together,
  so such a client should get the same rate);
- HTTP requests with credentials per second, a connection each;
- bytes per second drained from a 2 MB over-long line: an HTTP request line,
  and a Telnet login name;

with each of the places the events go besides the warnings window: none,
the journal (the default), syslog over TCP to a real rsyslogd on loopback.

Run as root (private network namespace):

    /usr/bin/python3 bench/telnet_http_decoys.py [SECONDS]
"""
import socket
import statistics
import sys
import time

from bench_common import OUTPUT_MODES, Bed, conftest, fresh_monitor, rate, read_to_close

PROMPT = b"\r\nlogin: \x00"
PASSWORD_PROMPT = b"\r\nPassword: \x00"
REJECTION = b"\r\nLogin incorrect\r\n\r\n\x00"
REQUEST = b"GET /private/index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n" \
          b"Authorization: Basic cm9vdDp0b29y\r\n\r\n"
REPLY_SIZE = 91
OVERLONG = 2 << 20
DRAINS = 5


def recv_exact(s, n, quick_ack=False):
    data = b""
    while len(data) < n:
        if quick_ack:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        chunk = s.recv(n - len(data))
        assert chunk, data
        data += chunk
    return data


def telnet_rate(port, seconds, quick_ack):
    """Attempts per second through one connection; a NUL ends the
    negotiation phase at once, so only the attempts are timed."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"\x00")
        assert recv_exact(s, len(PROMPT)) == PROMPT

        def one_attempt():
            s.sendall(b"root\r\n")
            assert recv_exact(s, len(PASSWORD_PROMPT), quick_ack) == PASSWORD_PROMPT
            s.sendall(b"toor\r\n")
            assert recv_exact(s, len(REJECTION) + len(PROMPT), quick_ack) == REJECTION + PROMPT
        return rate(one_attempt, seconds)


def one_request(port, source=None):
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=source) as s:
        s.sendall(REQUEST)
        data = read_to_close(s)
    assert len(data) == REPLY_SIZE, data


def http_drain(port):
    """Bytes per second of a 2 MB request line, from its first byte sent to
    the reply, which comes only once the line has been read to its end."""
    line = b"GET /" + b"a" * OVERLONG + b" HTTP/1.0\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        began = time.monotonic()
        s.sendall(line)
        assert len(recv_exact(s, REPLY_SIZE)) == REPLY_SIZE
        return len(line) / (time.monotonic() - began)


def telnet_drain(port):
    """Bytes per second of a 2 MB login name, up to the password prompt."""
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        s.sendall(b"\x00")
        assert recv_exact(s, len(PROMPT)) == PROMPT
        name = b"u" * OVERLONG + b"\r\n"
        began = time.monotonic()
        s.sendall(name)
        assert recv_exact(s, len(PASSWORD_PROMPT)) == PASSWORD_PROMPT
        return len(name) / (time.monotonic() - began)


def median_of(work):
    return statistics.median(work() for _ in range(DRAINS))


def measure(port_telnet, port_http, seconds, clear=lambda: None):
    """Every figure; clear() empties the warnings window before each, so that
    the list never reaches its limit (past which lines are no longer added)."""
    work = [
        ("telnet delayed", lambda: telnet_rate(port_telnet, seconds, False)),
        ("telnet quick", lambda: telnet_rate(port_telnet, seconds, True)),
        ("http", lambda: rate(lambda: one_request(port_http), seconds)),
        ("http drain", lambda: median_of(lambda: http_drain(port_http))),
        ("telnet drain", lambda: median_of(lambda: telnet_drain(port_telnet))),
    ]
    figures = {}
    for key, run in work:
        clear()
        figures[key] = run()
    clear()
    return figures


def clearer(lw, logged):
    """Empties lw's warnings window, adding the lines it held to logged[0]."""
    def clear():
        lw.wait_for(lambda: lw.ctl_ok("count"), 30, "the warnings window")
        logged[0] += int(lw.ctl("count")[1])
        assert lw.ctl_ok("cmd", 1002)  # File, Clear
        lw.wait_for(lambda: lw.ctl("count")[1].strip() == "0", 30, "the list to clear")
    return clear


ROWS = [
    ("Telnet, login attempts/s on one connection, client acknowledging at once",
     "telnet quick"),
    ("Telnet, login attempts/s on one connection, client delaying acknowledgements",
     "telnet delayed"),
    ("HTTP, requests with credentials/s (a connection each, 2 lines each)", "http"),
    ("HTTP, bytes/s drained from a 2 MB request line (median of %d)" % DRAINS, "http drain"),
    ("Telnet, bytes/s drained from a 2 MB login name (median of %d)" % DRAINS, "telnet drain"),
]


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    bed = Bed()
    try:
        bares = {}
        for reading in ("peek", "buffered"):
            helpers = [bed.helper("telnet_http_bare", "telnet", 2323, reading),
                       bed.helper("telnet_http_bare", "http", 8080, reading)]
            conftest.wait_listening(2323)
            conftest.wait_listening(8080)
            bares[reading] = measure(2323, 8080, seconds)
            for h in helpers:
                h.kill()
                h.wait()
            conftest.wait_not_listening(2323)
            conftest.wait_not_listening(8080)
            print("bare loop, %s:" % reading)
            for title, key in ROWS:
                print("  %-80s %14.1f" % (title + ":", bares[reading][key]))
        bare = bares["buffered"]

        for mode in OUTPUT_MODES:
            lw, outputs = fresh_monitor(bed, mode)
            try:
                lw.install(services=["Telnet", "HTTP"], quiet=0)
                outputs.seed(lw)
                lw.start()
                conftest.wait_listening(23)
                conftest.wait_listening(80)
                logged = [0]
                decoy = measure(23, 80, seconds, clearer(lw, logged))
                delivered = outputs.delivered(lw)
            finally:
                lw.stop()
                outputs.close()
            print("outputs %s:" % mode)
            for title, key in ROWS:
                print("  %-80s %14.1f  ratio decoy/bare buffered %.2f, peek %.2f"
                      % (title + ":", decoy[key], decoy[key] / bare[key],
                         decoy[key] / bares["peek"][key]))
            print("  decoy, delaying client / client acknowledging at once: %.2f"
                  % (decoy["telnet delayed"] / decoy["telnet quick"]))
            print("  lines logged: %d%s" % (logged[0], "" if delivered is None
                                             else ", delivered: %d" % delivered))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
