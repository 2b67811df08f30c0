#!/usr/bin/env python3
"""How fast the Telnet decoy logs login attempts through one connection, and
how fast the HTTP decoy takes, logs and answers requests with credentials,
each against a bare loop of ours doing the same socket work (a wait and a
one-byte receive per byte, the same prompts and reply) under the same Wine.
Run as root (private network namespace):

    /usr/bin/python3 bench/telnet_http_decoys.py [SECONDS]
"""
import socket
import sys

from bench_common import OUTPUT_MODES, Bed, conftest, fresh_monitor, rate

PROMPT = b"\r\nlogin: \x00"
PASSWORD_PROMPT = b"\r\nPassword: \x00"
REJECTION = b"\r\nLogin incorrect\r\n\r\n\x00"
REQUEST = b"GET /private/index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n" \
          b"Authorization: Basic cm9vdDp0b29y\r\n\r\n"
REPLY_SIZE = 91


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
    negotiation phase at once, so only the attempts are timed. The rejection
    and the next prompt are two small sends in a row: the second waits for
    the client's acknowledgement of the first, which a Linux client delays
    by up to 40 ms unless it is told to acknowledge at once (quick_ack)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"\x00")
        assert recv_exact(s, len(PROMPT)) == PROMPT

        def one_attempt():
            s.sendall(b"root\r\n")
            assert recv_exact(s, len(PASSWORD_PROMPT), quick_ack) == PASSWORD_PROMPT
            s.sendall(b"toor\r\n")
            assert recv_exact(s, len(REJECTION) + len(PROMPT), quick_ack) == REJECTION + PROMPT
        return rate(one_attempt, seconds)


def one_request(port):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(REQUEST)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    assert len(data) == REPLY_SIZE, data


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    bed = Bed()
    try:
        bare = bed.helper("telnet_http_bare", "telnet", 2323)
        conftest.wait_listening(2323)
        bare_telnet = [telnet_rate(2323, seconds, q) for q in (False, True)]
        bare.kill()
        bare = bed.helper("telnet_http_bare", "http", 8080)
        conftest.wait_listening(8080)
        bare_http = rate(lambda: one_request(8080), seconds)
        bare.kill()

        print("Telnet, one connection, login attempts/s (bare loop: %.1f with delayed "
              "acknowledgements, %.1f acknowledging at once)" % tuple(bare_telnet))
        print("HTTP, requests with credentials/s, a connection each (bare loop: %.1f)" % bare_http)
        for mode in OUTPUT_MODES:
            lw, outputs = fresh_monitor(bed, mode)
            try:
                lw.install(services=["Telnet", "HTTP"], quiet=0)
                outputs.seed(lw)
                lw.start()
                conftest.wait_listening(23)
                conftest.wait_listening(80)
                decoy_telnet = [telnet_rate(23, seconds, q) for q in (False, True)]
                decoy_http = rate(lambda: one_request(80), seconds)
                logged = int(lw.ctl("count")[1])
                delivered = outputs.delivered(lw)
            finally:
                lw.stop()
                outputs.close()
            print("outputs %s:" % mode)
            for i, client in enumerate(["delayed acknowledgements", "acknowledging at once"]):
                print("  Telnet decoy, client %-24s %8.1f  ratio decoy/bare %.2f"
                      % (client + ":", decoy_telnet[i], decoy_telnet[i] / bare_telnet[i]))
            print("  HTTP decoy (2 lines each):                    %8.1f  ratio decoy/bare %.2f"
                  % (decoy_http, decoy_http / bare_http))
            print("  lines logged: %d%s" % (logged, "" if delivered is None
                                             else ", delivered: %d" % delivered))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
