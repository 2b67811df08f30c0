"""The HTTP decoy of the real program: exact reply bytes and event lines,
curl with and without credentials, and the brute-forcers hydra and medusa
with small lists."""
import base64
import re
import socket
import subprocess
import time

import pytest

from conftest import (STAMP, LoggingRelay, connect, exchange, medusa_http_basic, recv_all, scaled,
                      wait_kind, write_lists)

REPLY = (b"HTTP/1.0 401 Unauthorized\r\n\r\n"
         b"<BODY><HTML><H1>401 - Authorization Failed</H1></HTML></BODY>\x00")

USERS = ["root", "admin"]
PASSWORDS = ["toor", "secret"]


def request(text):
    return "HTTP request from 127.0.0.1: " + text


def credentials(user, password):
    return "HTTP authorization attempt from 127.0.0.1: user: %s, password: %s" % (user, password)



@pytest.mark.parametrize("quiet", [0, 1], ids=["fake-replies-on", "fake-replies-off"])
def test_requests_bytes_and_lines(lw, quiet):
    """Fake Replies decide the reply only: the same lines either way."""
    lw.serve(["HTTP"], quiet=quiet)
    assert len(REPLY) == 91
    cases = [
        (b"GET /index.html HTTP/1.0\r\n\r\n", [request("GET /index.html")], REPLY),
        (b"GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46b3BlbiBzZXNhbWU=\r\n\r\n",
         [request("GET /"), credentials("admin", "open sesame")], REPLY),
        (b"OPTIONS / HTTP/1.1\r\n\r\n", ["HTTP bogus request from 127.0.0.1: OPTIONS / HTTP/1.1"],
         b""),
        (b"\r\n", ["HTTP empty request from 127.0.0.1"], b""),
        (b"GET /" + b"x" * 4092 + b" HTTP/1.0\r\n\r\n",
         ["possible overflow attempt via HTTP from 127.0.0.1 (request line is 4106 bytes long)",
          request("GET /" + "x" * 247 + "...")], REPLY),
        # Long request lines that the close ends: cut short like any other.
        (b"GET /" + b"y" * 300, [request("GET /" + "y" * 247 + "...")], REPLY),
        (b"POST /" + b"z" * 4090, [request("POST /" + "z" * 246 + "...")], REPLY),
        (b"OPTIONS /" + b"o" * 300, ["HTTP bogus request from 127.0.0.1: OPTIONS /" + "o" * 243 +
                                     "..."], b""),
    ]
    expected = []
    for data, lines, reply in cases:
        # A request without a line end at its end: our side closes after it.
        got = exchange(80, data, close=not data.endswith(b"\n"))
        assert got == (b"" if quiet else reply), data[:40]
        expected += lines
    assert lw.wait_events(len(expected)) == expected
    for line in lw.lines():
        assert re.match("^%s    " % STAMP, line)


def curl(*args):
    r = subprocess.run(["curl", "-sS", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"] +
                       list(args), capture_output=True, timeout=scaled(60))
    return r.returncode, r.stdout


@pytest.mark.parametrize("quiet", [0, 1], ids=["fake-replies-on", "fake-replies-off"])
def test_curl(lw, quiet):
    lw.serve(["HTTP"], quiet=quiet)
    code, out = curl("-u", "user:pass", "http://127.0.0.1/secret")
    if quiet:
        assert code in (52, 56), out  # empty reply, or the reset
    else:
        assert code == 0
        body, status = out.rsplit(b"\n", 1)
        assert status == b"401"
        assert body == REPLY[REPLY.index(b"<BODY>"):]
    code, out = curl("http://127.0.0.1/open")
    if quiet:
        assert code in (52, 56), out
    else:
        assert code == 0 and out.endswith(b"\n401")
    assert lw.wait_events(3) == [request("GET /secret"), credentials("user", "pass"),
                                 request("GET /open")]


def logged_pairs(events):
    """The credentials of each request, in order; every request carries some."""
    pairs = []
    for first, second in zip(events[0::2], events[1::2]):
        assert first == request("GET /"), events
        m = re.match(r"^HTTP authorization attempt from 127\.0\.0\.1: user: (.*), password: (.*)$",
                     second)
        assert m, events
        pairs.append(m.groups())
    assert len(events) % 2 == 0, events
    return pairs


def test_hydra_http_get(lw, tmp_path):
    lw.serve(["HTTP"])
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    r = subprocess.run(["hydra", "-I", "-t", "1", "-L", users, "-P", passwords,
                        "http-get://127.0.0.1/"], capture_output=True, timeout=scaled(120),
                       cwd=str(tmp_path))
    out = r.stdout.decode("latin-1")
    assert "0 valid password found" in out, out
    pairs = [(u, p) for u in USERS for p in PASSWORDS]
    lw.wait_events(2 * len(pairs))
    assert sorted(logged_pairs(lw.events())) == sorted(pairs)


@pytest.mark.parametrize("tasks", ["1", "4"])
def test_hydra_http_get_through_a_relay(lw, tmp_path, tasks):
    """Every pair hydra tries reaches the wire, and every pair on the wire is
    in the journal with the connection it came on."""
    lw.serve(["HTTP"])
    names, words = ["alice", "bob", "carol"], ["p1", "p2", "p3"]
    users, passwords = write_lists(tmp_path, names, words)
    relay = LoggingRelay(80)
    try:
        r = subprocess.run(["hydra", "-I", "-t", tasks, "-L", users, "-P", passwords,
                            "http-get://127.0.0.1:%d/" % relay.port], capture_output=True,
                           timeout=scaled(120), cwd=str(tmp_path))
    finally:
        relay.close()
    out = r.stdout.decode("latin-1")
    assert "0 valid password found" in out, out
    on_wire = []
    for number, stream in relay.sent().items():
        for value in re.findall(rb"\r\nAuthorization: Basic ([A-Za-z0-9+/=]+)\r\n", stream):
            user, _, password = base64.b64decode(value).decode("latin-1").partition(":")
            on_wire.append((relay.ports[number], user, password))
    assert {(u, p) for _, u, p in on_wire} == {(u, p) for u in names for p in words}, on_wire
    logged = wait_kind(lw, "auth-attempt", len(on_wire), timeout=20)
    assert sorted((r["peerPort"], r["user"], r["password"]) for r in logged) == sorted(on_wire)


def test_medusa_http_basic(lw, tmp_path):
    lw.serve(["HTTP"])
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    medusa_http_basic(users, passwords, tmp_path)
    pairs = [(u, p) for u in USERS for p in PASSWORDS]
    lw.wait_events(2 * len(pairs))
    assert sorted(logged_pairs(lw.events())) == sorted(pairs)


def test_trickling_peer_is_cut_at_the_request_limit(lw):
    """One byte of a request line every 20 seconds is within the 30 seconds
    allowed before each byte, but the request must have come within 60
    seconds of the accept: then the time-out line and the close, unanswered.
    Meanwhile the next client is served at once, beside it."""
    lw.serve(["HTTP"])
    with connect(80, timeout=150) as trickler:
        began = time.monotonic()
        trickler.sendall(b"G")
        with connect(80) as next_client:
            next_client.sendall(b"GET /next HTTP/1.0\r\n\r\n")
            assert recv_all(next_client, timeout=3) == REPLY
        trickler.settimeout(20)
        received, closed_after = b"", None
        while closed_after is None and time.monotonic() - began < 150:
            try:
                chunk = trickler.recv(4096)
            except socket.timeout:
                trickler.sendall(b"x")
                continue
            except ConnectionResetError:
                chunk = b""
            received += chunk
            if not chunk:
                closed_after = time.monotonic() - began
        assert closed_after is not None and 59 <= closed_after < 75, closed_after
        assert received == b""
    assert lw.wait_events(2) == [request("GET /next"), "HTTP request timeout from 127.0.0.1"]
