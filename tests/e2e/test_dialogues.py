"""Dialogues side by side in the real program: peers that trickle bytes or
sit idle hold only their own connections, every other address is answered
at once, and a full service (1024 connections) still serves a new peer by
cutting the longest-held connection of the peer holding the most, or
refuses, logged as not served, the one of a peer that holds as many as any
other."""
import json
import os
import resource
import socket
import subprocess
import threading
import time

from conftest import recv_exact, scaled

PROMPT = b"\r\nlogin: \x00"
PASSWORD_PROMPT = b"\r\nPassword: \x00"
REJECTION = b"\r\nLogin incorrect\r\n\r\n\x00"
PER_SERVICE = 1024


def connect_from(host, port, timeout=10):
    """A connection from the loopback address 127.0.0.host."""
    s = socket.socket()
    s.settimeout(timeout)
    s.bind(("127.0.0.%d" % host, 0))
    s.connect(("127.0.0.1", port))
    return s


def journal(lw):
    path = os.path.join(lw.prefix, "drive_c", "ProgramData", "QMR", "Lurewatch", "events.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [json.loads(line) for line in f.read().split(b"\n")[:-1]]


def trickle(sock, stop, data=b"G"):
    """A byte every 20 seconds: within every per-byte time-out."""
    while not stop.wait(20):
        try:
            sock.sendall(data)
        except OSError:
            return


def test_tricklers_hold_only_their_own_connections(lw, tmp_path):
    lw.serve(["Telnet", "HTTP"])
    stop = threading.Event()
    tricklers = [connect_from(2, 23)] + [connect_from(2, 80) for _ in range(5)]
    threads = []
    try:
        recv_exact(tricklers[0], 10)  # past the negotiation: at the login prompt
        for s in tricklers:
            s.sendall(b"r" if s is tricklers[0] else b"G")
            threads.append(threading.Thread(target=trickle, args=(s, stop), daemon=True))
            threads[-1].start()
        slowest = 0.0
        for i in range(20):
            began = time.monotonic()
            r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                "--interface", "127.0.0.3", "--max-time", "10",
                                "-u", "web%d:pw%d" % (i, i), "http://127.0.0.1/p%d" % i],
                               capture_output=True, timeout=scaled(30))
            slowest = max(slowest, time.monotonic() - began)
            assert r.stdout == b"401", r
            with connect_from(3, 23) as s:
                began = time.monotonic()
                s.sendall(b"\x00")  # no negotiation: the prompt comes at once
                assert recv_exact(s, 10, timeout=3) == PROMPT
                s.sendall(b"tel%d\r\n" % i)
                assert recv_exact(s, 13, timeout=3) == PASSWORD_PROMPT
                s.sendall(b"pw%d\r\n" % i)
                assert recv_exact(s, 32, timeout=3) == REJECTION + PROMPT
                slowest = max(slowest, time.monotonic() - began)
        assert slowest < 3, slowest
        events = lw.wait_events(1 + 20 * 4, timeout=30)
        for i in range(20):
            assert ("HTTP authorization attempt from 127.0.0.3: user: web%d, password: pw%d"
                    % (i, i)) in events
            assert ("Telnet login attempted from 127.0.0.3: user: tel%d, password: pw%d"
                    % (i, i)) in events
        assert not any("127.0.0.2" in e and "connection from" not in e for e in events), events
        print("slowest answer %.2f s" % slowest)
    finally:
        stop.set()
        for s in tricklers:
            s.close()


def test_a_full_service_cuts_the_peer_holding_the_most(lw):
    """Telnet held to its bound of 1024 by two addresses: a third address is
    still served, and the oldest connection of the address holding the most
    is cut for it, with a line and a record; that address's next one, as
    many as any other holds, is refused as not served."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    lw.serve(["Telnet", "HTTP"])
    held = []
    try:
        for i in range(PER_SERVICE):
            held.append(connect_from(2 if i < PER_SERVICE - 24 else 3, 23))
        lw.wait_for(lambda: sum(r["kind"] == "connection" for r in journal(lw)) >= PER_SERVICE,
                    60, "every connection taken")
        # The newcomer stays, so that the service is full again.
        newcomer = connect_from(4, 23)
        held.append(newcomer)
        newcomer.sendall(b"\x00")
        assert recv_exact(newcomer, 10, timeout=5) == PROMPT
        oldest = held.pop(0)
        oldest.settimeout(scaled(5))
        try:
            while oldest.recv(100):
                pass
        except ConnectionResetError:
            pass
        oldest.close()
        line = "Telnet connection from 127.0.0.2 cut: its peer holds the most"
        lw.wait_event("^%s$" % line)
        record = lw.wait_for(lambda: next((r for r in journal(lw) if r["kind"] == "cut"), None),
                             20, "the cut record")
        assert (record["service"], record["peer"], record["localPort"]) == \
            ("Telnet", "127.0.0.2", 23)
        assert record["line"].endswith(line)

        over = connect_from(2, 23)
        port = over.getsockname()[1]
        over.settimeout(scaled(5))
        try:
            got = over.recv(100)
        except ConnectionResetError:
            got = None
        over.close()
        assert got is None, got
        line = "Telnet connection from 127.0.0.2 not served: too many at once"
        lw.wait_event("^%s$" % line)
        record = lw.wait_for(lambda: next((r for r in journal(lw) if r["kind"] == "not-served"),
                                          None), 20, "the journal record")
        assert (record["service"], record["peer"], record["peerPort"], record["localPort"]) == \
            ("Telnet", "127.0.0.2", port, 23)
        assert record["line"].endswith(line)
        # The other service is not touched by this one's crowd.
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                            "--interface", "127.0.0.2", "--max-time", "10",
                            "http://127.0.0.1/"], capture_output=True, timeout=scaled(30))
        assert r.stdout == b"401", r
    finally:
        for s in held:
            s.close()
