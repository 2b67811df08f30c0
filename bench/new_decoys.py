#!/usr/bin/env python3
"""How fast the SQL Server, VNC and Remote Desktop decoys take login
attempts, each attempt a connection of its own with the whole dialogue a
client goes through before it learns that the login failed:

- SQL Server: PRELOGIN and its reply, LOGIN7 and the 18456 refusal;
- VNC: the RFB 3.8 versions, the security offer and choice, the challenge,
  the response (checked against the common passwords) and the refusal;
- Remote Desktop: the Connection Request with its cookie, the Confirm that
  selects CredSSP, the TLS ClientHello and the alert that ends it;

against the bare accept-send-close loop of ours (bench/bare_accept.cpp) in
the same run under the same Wine, with each of the places the events go
besides the warnings window: none, the journal (the default), syslog over
TCP to a real rsyslogd on loopback. Run as root (private network namespace):

    /usr/bin/python3 bench/new_decoys.py [SECONDS [MSSQL|VNC|RDP ...]]
"""
import socket
import struct
import sys

from bench_common import OUTPUT_MODES, Bed, against_bare_loop, conftest, fresh_monitor, rate
from ftp_decoy import one_connection
from telnet_http_decoys import clearer


def exchange(port, steps):
    """One connection: each step sends its bytes and reads the number of
    bytes given (None: to the close)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        for data, want in steps:
            if data:
                s.sendall(data)
            got = b""
            while want is None or len(got) < want:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            assert want is None or len(got) == want, (port, got)
            yield got


def tds(kind, payload):
    return struct.pack(">BBHHBB", kind, 1, 8 + len(payload), 0, 1, 0) + payload


PRELOGIN = tds(0x12, b"\x00\x00\x0b\x00\x06\x01\x00\x11\x00\x01\xff" + b"\x09" + b"\x00" * 5 +
               b"\x00")


def login7(user, password):
    texts = [b"", user.encode("utf-16-le"),
             bytes((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5 for b in password.encode("utf-16-le"))]
    pairs, data = b"", b""
    for t in texts:
        pairs += struct.pack("<HH", 94 + len(data), len(t) // 2)
        data += t
    fixed = struct.pack("<IIIIII", 0, 0x74000004, 4096, 7, 1, 0) + b"\xe0\x03\x00\x00"
    fixed += struct.pack("<iI", 0, 0x409) + pairs + b"\x00" * (94 - 36 - len(pairs))
    return tds(0x10, fixed + data)


def sql_attempt(port):
    list(exchange(port, [(PRELOGIN, 37), (login7("sa", "Summer2026"), None)]))


def vnc_attempt(port):
    # Any sixteen bytes make a response.
    got = list(exchange(port, [(b"", 12), (b"RFB 003.008\n", 2), (b"\x02", 16),
                               (b"r" * 16, None)]))
    assert got[0] == b"RFB 003.008\n" and got[3].startswith(b"\x00\x00\x00\x01"), got


def rdp_request():
    data = b"Cookie: mstshash=administrator\r\n" + struct.pack("<BBHI", 1, 0, 8, 3)
    x224 = b"\xe0\x00\x00\x00\x00\x00" + data
    tpdu = bytes([len(x224)]) + x224
    return struct.pack(">BBH", 3, 0, 4 + len(tpdu)) + tpdu


def client_hello():
    ext = b"\x00\x2b\x00\x05\x04\x03\x04\x03\x03"
    body = (b"\x03\x03" + b"r" * 32 + b"\x00\x00\x02\x13\x01\x01\x00" +
            struct.pack(">H", len(ext)) + ext)
    hs = b"\x01" + struct.pack(">I", len(body))[1:] + body
    return b"\x16\x03\x01" + struct.pack(">H", len(hs)) + hs


RDP_REQUEST, CLIENT_HELLO = rdp_request(), client_hello()


def rdp_attempt(port):
    got = list(exchange(port, [(RDP_REQUEST, 19), (CLIENT_HELLO, None)]))
    assert got[1] == bytes.fromhex("15030300020228"), got


ROWS = [("MSSQL", 1433, sql_attempt, "SQL Server, logins/s (PRELOGIN, LOGIN7, refusal)"),
        ("VNC", 5900, vnc_attempt, "VNC, authentications/s (RFB 3.8 to the refusal)"),
        ("RDP", 3389, rdp_attempt, "Remote Desktop, requests/s (request, confirm, TLS hello)")]


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    bed = Bed()
    try:
        bare_rate = against_bare_loop(bed, lambda port: rate(lambda: one_connection(port),
                                                             seconds))
        print("bare accept-send-close loop: %8.1f connections/s" % bare_rate)
        only = sys.argv[2:]
        for service, port, attempt, title in ROWS:
            if only and service not in only:
                continue
            for mode in OUTPUT_MODES:
                lw, outputs = fresh_monitor(bed, mode)
                try:
                    lw.install(services=[service], quiet=0)
                    outputs.seed(lw)
                    lw.start()
                    conftest.wait_listening(port)
                    attempts = rate(lambda: attempt(port), seconds)
                    logged = [0]
                    clearer(lw, logged)()
                finally:
                    lw.stop()
                    outputs.close()
                print("%-58s outputs %-10s %8.1f/s, ratio decoy/bare %.2f, %d lines logged"
                      % (title, mode + ":", attempts, attempts / bare_rate, logged[0]))
    finally:
        bed.close()


if __name__ == "__main__":
    main()
