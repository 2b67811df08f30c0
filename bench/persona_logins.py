#!/usr/bin/env python3
"""How fast the Windows Server persona's FTP, SMTP, POP3, IMAP2 and HTTP
decoys take login attempts, each against the bare line loops of ours the Telnet and
HTTP benchmarks use (bench/telnet_http_bare.cpp, reading lines through a
buffer of the connection's own as the decoys do, and peeking at each line;
either sends the next reply of a fixed cycle) in the same run, under the
same Wine:

- FTP: USER and PASS per attempt; a new connection every three attempts,
  where IIS closes;
- SMTP: EHLO once, then AUTH LOGIN, user and password (three lines) per
  attempt on one connection;
- POP3: USER and PASS per attempt on one connection;
- IMAP2: one LOGIN per attempt on one connection;
- HTTP: one request with Basic credentials per connection, answered with
  IIS's 401 (the bare loop sends the classic 91 bytes instead);

with each of the places the events go besides the warnings window: none,
the journal (the default), syslog over TCP to a real rsyslogd on loopback.

Run as root (private network namespace):

    /usr/bin/python3 bench/persona_logins.py [SECONDS]
"""
import socket
import sys

from bench_common import OUTPUT_MODES, Bed, conftest, fresh_monitor, rate, read_to_close
from telnet_http_decoys import clearer

BARE_PORTS = {"ftp": 2121, "smtp": 2525, "pop3": 1110, "imap": 1143, "http": 8080}
DECOY_PORTS = {"ftp": 21, "smtp": 25, "pop3": 110, "imap": 143, "http": 80}
SERVICES = ["FTP", "SMTP", "POP3", "IMAP2", "HTTP"]
HTTP_REQUEST = b"GET /owa/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n" \
               b"Authorization: Basic YWRtaW5pc3RyYXRvcjpXaW50ZXIyMDI2IQ==\r\n\r\n"


class Lines:
    """One connection read a line at a time."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.pending = b""

    def line(self):
        while b"\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            assert chunk, self.pending
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def reply(self):
        """A whole reply, continuation lines ("250-...") included."""
        line = self.line()
        while line[3:4] == b"-":
            line = self.line()
        return line

    def say(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def ftp_rate(port, seconds):
    state = {"c": None, "n": 0}

    def attempt():
        if state["n"] % 3 == 0:
            if state["c"]:
                state["c"].close()
            state["c"] = Lines(port)
            assert state["c"].line().startswith(b"220 ")
        c = state["c"]
        c.say(b"USER administrator\r\n")
        assert c.line().startswith(b"331 ")
        c.say(b"PASS Winter2026!\r\n")
        assert c.line().startswith(b"530 ")
        state["n"] += 1

    figure = rate(attempt, seconds)
    state["c"].close()
    return figure


def connection_rate(port, seconds, greeting, attempt, opening=lambda c: None):
    """Attempts per second on one connection, after its greeting and opening."""
    c = Lines(port)
    assert c.line().startswith(greeting)
    opening(c)
    figure = rate(lambda: attempt(c), seconds)
    c.close()
    return figure


def smtp_ehlo(c):
    c.say(b"EHLO bench\r\n")
    assert c.reply().startswith(b"250 ")


def smtp_attempt(c):
    c.say(b"AUTH LOGIN\r\n")
    assert c.line() == b"334 VXNlcm5hbWU6"
    c.say(b"YWRtaW5pc3RyYXRvcg==\r\n")
    assert c.line() == b"334 UGFzc3dvcmQ6"
    c.say(b"V2ludGVyMjAyNiE=\r\n")
    assert c.line().startswith(b"535 ")


def pop3_attempt(c):
    c.say(b"USER administrator\r\n")
    assert c.line() == b"+OK"
    c.say(b"PASS Winter2026!\r\n")
    assert c.line().startswith(b"-ERR")


def imap_attempt(c):
    c.say(b"a LOGIN administrator Winter2026!\r\n")
    assert c.line() == b"a NO LOGIN failed."


def http_rate(port, seconds):
    def attempt():
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(HTTP_REQUEST)
            data = read_to_close(s)
        assert b" 401 Unauthorized\r\n" in data[:30], data[:100]

    return rate(attempt, seconds)


RATES = [("ftp", "FTP, USER+PASS/s (a connection each 3)", ftp_rate),
         ("smtp", "SMTP, AUTH LOGIN exchanges/s on one connection",
          lambda port, seconds: connection_rate(port, seconds, b"220 ", smtp_attempt, smtp_ehlo)),
         ("pop3", "POP3, USER+PASS/s on one connection",
          lambda port, seconds: connection_rate(port, seconds, b"+OK", pop3_attempt)),
         ("imap", "IMAP2, LOGIN/s on one connection",
          lambda port, seconds: connection_rate(port, seconds, b"* OK", imap_attempt)),
         ("http", "HTTP, requests with credentials/s (a connection each)", http_rate)]


def measure(ports, seconds, clear=lambda: None):
    figures = {}
    for key, _title, run in RATES:
        clear()
        figures[key] = run(ports[key], seconds)
    clear()
    return figures


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    bed = Bed()
    try:
        bares = {}
        for reading in ("peek", "buffered"):
            helpers = [bed.helper("telnet_http_bare", mode, port, reading)
                       for mode, port in BARE_PORTS.items()]
            for port in BARE_PORTS.values():
                conftest.wait_listening(port)
            bares[reading] = measure(BARE_PORTS, seconds)
            for helper in helpers:
                helper.kill()
                helper.wait()
            for port in BARE_PORTS.values():
                conftest.wait_not_listening(port)
            print("bare loop, %s:" % reading)
            for key, title, _run in RATES:
                print("  %-60s %10.1f" % (title + ":", bares[reading][key]))
        bare = bares["buffered"]

        for mode in OUTPUT_MODES:
            lw, outputs = fresh_monitor(bed, mode)
            try:
                lw.install(services=SERVICES, quiet=0)
                lw.seed({conftest.PRODUCT_KEY: {"Persona": "windows"}})
                outputs.seed(lw)
                lw.start()
                for port in DECOY_PORTS.values():
                    conftest.wait_listening(port)
                logged = [0]
                decoy = measure(DECOY_PORTS, seconds, clearer(lw, logged))
                delivered = outputs.delivered(lw)
            finally:
                lw.stop()
                outputs.close()
            print("outputs %s:" % mode)
            for key, title, _run in RATES:
                print("  %-60s %10.1f  ratio decoy/bare buffered %.2f, peek %.2f"
                      % (title + ":", decoy[key], decoy[key] / bare[key],
                         decoy[key] / bares["peek"][key]))
            print("  lines logged: %d%s" % (logged[0], "" if delivered is None
                                             else ", delivered: %d" % delivered))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
