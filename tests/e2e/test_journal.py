"""The journal of the real program: every event as one JSON Lines record
with its fields and the list's exact line, peers' bytes kept whole, events
past the list's limit and before a Clear, rotation at 10 MB with five old
files, and a journal that cannot be written."""
import datetime
import os
import socket

from conftest import (basic, bo_request, connect, default_journal, hold_tcp_port, peer_bytes,
                      records, recv_all, recv_exact, wait_listening, wait_records)

ROTATE_SIZE = 10 * 1024 * 1024


def telnet_login(user, password):
    with connect(23) as s:
        port = s.getsockname()[1]
        assert recv_exact(s, 10) == b"\r\nlogin: \x00"
        s.sendall(user + b"\r\n")
        recv_exact(s, 13)
        s.sendall(password + b"\r\n")
        recv_exact(s, 32)
    return port


def http(data):
    with connect(80) as s:
        port = s.getsockname()[1]
        s.sendall(data)
        recv_all(s)
    return port


def test_every_kind_of_event_with_its_fields(lw):
    held = hold_tcp_port(25)
    try:
        lw.serve(["Back Orifice", "FTP", "Telnet", "SMTP", "HTTP"], wait=False)
        lw.answer("Error", 1)  # the box about the port held
        for port in (21, 23, 80):
            wait_listening(port)
        wait_listening(31337, udp=True)
        expected = []  # (kind, service, peer port, local port, extra fields)
        expected.append(("listener-failure", "SMTP", None, 25, {}))

        port = http(b"GET /secret HTTP/1.0\r\n" + b"Authorization: Basic " + basic(b"admin", b"letmein") + b"\r\n\r\n")
        expected.append(("request", "HTTP", port, 80, {"request": "GET /secret"}))
        expected.append(("auth-attempt", "HTTP", port, 80, {"user": "admin", "password": "letmein"}))
        port = http(b"BREW /pot HTCPCP/1.0\r\n\r\n")
        expected.append(("bad-request", "HTTP", port, 80, {"request": "BREW /pot HTCPCP/1.0"}))
        port = http(b"\r\n")
        expected.append(("bad-request", "HTTP", port, 80, {}))
        port = http(b"GET /" + b"a" * 5000 + b" HTTP/1.0\r\n\r\n")
        expected.append(("overflow", "HTTP", port, 80, {}))
        expected.append(("request", "HTTP", port, 80, {"request": "GET /" + "a" * 247 + "..."}))

        # Silent for the 30 seconds the decoy waits for a request line.
        silent = connect(80)
        silent_port = silent.getsockname()[1]

        with connect(21) as s:
            port = s.getsockname()[1]
            recv_all(s)
        expected.append(("connection", "FTP", port, 21, {}))
        port = telnet_login(b"root", b"toor")
        expected.append(("connection", "Telnet", port, 23, {}))
        expected.append(("login-attempt", "Telnet", port, 23, {"user": "root", "password": "toor"}))

        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        udp.sendto(bo_request(1), ("127.0.0.1", 31337))
        udp.recv(1024)
        lw.wait_event("BO PING sweep attempted")
        expected.append(("bo-command", "Back Orifice", udp.getsockname()[1], 31337,
                         {"command": "PING sweep"}))
        udp.sendto(b"\x00" * 8, ("127.0.0.1", 31337))
        lw.wait_event("garbage")
        expected.append(("bo-garbage", "Back Orifice", udp.getsockname()[1], 31337, {}))
        udp.close()

        assert lw.ctl_ok("cmd", 40015)  # FTP off
        lw.wait_event("disabled listening for FTP")
        # The listener's own line may come before or after the command's two.
        switched = len(expected)
        expected.append(("notice", "FTP", None, 21, {}))
        expected.append(("notice", "FTP", None, 21, {}))  # stopped listening, as asked
        expected.append(("setting-change", None, None, None, {}))

        lw.wait_event("HTTP request timeout", timeout=45)
        silent.close()
        expected.append(("timeout", "HTTP", silent_port, 80, {}))
    finally:
        held.close()

    lines = lw.lines()
    got = wait_records(lw, default_journal(lw), len(lines))
    # The journal holds exactly the list's lines, in the list's order.
    assert [r["line"] for r in got] == lines
    assert len(got) == len(expected)
    got[switched:switched + 3] = sorted(got[switched:switched + 3], key=lambda r: r["kind"])
    now = datetime.datetime.now(datetime.timezone.utc)
    host = socket.gethostname()
    for record, (kind, service, peer_port, local_port, extra) in zip(got, expected):
        assert record["kind"] == kind, record
        assert record.get("service") == service, record
        assert record.get("localPort") == local_port, record
        assert record["host"] == host
        when = datetime.datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc)
        assert abs((now - when).total_seconds()) < 120, record
        if peer_port is None:
            assert "peer" not in record and "peerPort" not in record, record
        else:
            assert (record["peer"], record["peerPort"]) == ("127.0.0.1", peer_port), record
        for name in ("user", "password", "request", "command"):
            assert record.get(name) == extra.get(name), (name, record)


def test_peer_bytes_survive_as_json(lw):
    lw.serve(["HTTP"])
    cases = [
        (b'quo"te\\back', b"sl\\ash\"\""),
        (b"ctl\x01\x09\x0a\x0d\x1b[2J\x7f", b"]\x1f"),
        (b"high\x80\xe9\xff", b"caf\xc3\xa9 \xfe"),
    ]
    for user, password in cases:
        http(b"GET / HTTP/1.0\r\n" + b"Authorization: Basic " + basic(user, password) + b"\r\n\r\n")
    lw.wait_events(2 * len(cases))
    got = wait_records(lw, default_journal(lw), 2 * len(cases))
    attempts = [r for r in got if r["kind"] == "auth-attempt"]
    assert [(peer_bytes(r["user"]), peer_bytes(r["password"])) for r in attempts] == cases
    assert [r["line"] for r in got] == lw.lines()
    # One record per line: nothing a peer sends breaks one.
    with open(default_journal(lw), "rb") as f:
        data = f.read()
    assert data.count(b"\n") == len(records(default_journal(lw), own=True))
    assert all(32 <= b < 127 for b in data.replace(b"\n", b""))


def send_garbage(count, batch=500, wait=None):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = 0
    while sent < count:
        n = min(batch, count - sent)
        for _ in range(n):
            udp.sendto(b"\x00" * 8, ("127.0.0.1", 31337))
        sent += n
        if wait:
            wait(sent)
    udp.close()


def test_events_past_the_limit_and_before_clear(lw):
    lw.serve(["Back Orifice", "FTP"])
    path = default_journal(lw)
    total = 20010
    send_garbage(total, wait=lambda sent: wait_records(lw, path, sent, timeout=60))
    lines = lw.wait_for(lambda: (lambda l: l if l and l[-1].startswith("Too many") else None)(
        lw.lines()), 60, "the limit notice")
    assert len(lines) == 20003  # lines 0..20001 and the notice
    got = records(path)
    assert len(got) == total
    assert [r["line"] for r in got[:20002]] == lines[:-1]
    assert all(r["kind"] == "bo-garbage" for r in got)

    assert lw.ctl_ok("cmd", 1002)  # Clear
    lw.wait_for(lambda: lw.lines() == [], 10, "the list emptied")
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)
    got = wait_records(lw, path, total + 1)
    assert len(got) == total + 1
    assert got[-1]["kind"] == "connection" and got[-1]["line"] == lw.lines()[0]


def test_rotation_at_ten_megabytes_keeps_five(lw):
    path = default_journal(lw)
    os.makedirs(os.path.dirname(path))
    old = {}
    for n in range(1, 6):
        old[n] = b'{"old":%d}\n' % n
        with open("%s.%d" % (path, n), "wb") as f:
            f.write(old[n])
    # A journal a few bytes short of the limit: the next record does not fit.
    filler = b'{"filler":"' + b"x" * 1000 + b'"}\n'
    current = filler * (ROTATE_SIZE // len(filler))
    current += b"\n" * (ROTATE_SIZE - 10 - len(current))
    with open(path, "wb") as f:
        f.write(current)
    lw.serve(["FTP"])
    for _ in range(3):
        with connect(21) as s:
            recv_all(s)
    lw.wait_events(3)
    got = wait_records(lw, path, 3)
    assert [r["line"] for r in got] == lw.lines()
    with open(path + ".1", "rb") as f:
        assert f.read() == current
    for n in range(2, 6):
        with open("%s.%d" % (path, n), "rb") as f:
            assert f.read() == old[n - 1], n
    assert not os.path.exists(path + ".6")


def test_unwritable_journal_gives_one_line_and_decoys_go_on(lw):
    # A folder where the file should be: the system refuses to open it.
    lw.serve(["FTP"], journal="C:\\windows")
    for _ in range(3):
        with connect(21) as s:
            assert len(recv_all(s)) == 28
    events = lw.wait_events(4)
    failures = [e for e in events if e.startswith("unable to write journal")]
    assert len(failures) == 1, events
    assert failures[0].startswith("unable to write journal C:\\windows: ")
    assert len(failures[0]) > len("unable to write journal C:\\windows: ")
    assert events.count("FTP connection from 127.0.0.1") == 3


def test_empty_path_turns_the_journal_off(lw):
    lw.serve(["FTP"], journal="")
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)
    assert lw.exit_via_tray() == 0  # whatever waited has been written by now
    assert not os.path.exists(os.path.dirname(default_journal(lw)))


def test_every_byte_a_peer_typed_is_kept_in_the_fields(lw):
    """The list shortens a Telnet name or password of 31 characters or more to
    28 and "...", the fields keep up to 64 (the overflow threshold); a NUL in
    an HTTP request line or in decoded credentials is a byte like any other:
    \\x00 in the list, kept in the field."""
    lw.serve(["Telnet", "HTTP"])
    name40, password64, name100 = b"n" * 39 + b"\xe9", b"p" * 63 + b"!", b"u" * 100
    telnet_login(name40, password64)
    telnet_login(name100, b"pw")
    http(b"GET /nul\x00/../admin HTTP/1.0\r\n\r\n")
    http(b"BREW /pot\x00x HTTP/1.0\r\n\r\n")
    http(b"GET / HTTP/1.0\r\n" + b"Authorization: Basic " + basic(b"ad\x00min", b"p\x00w") + b"\r\n\r\n")
    events = lw.wait_events(9)
    assert events[1:] == [
        "Telnet login attempted from 127.0.0.1: user: %s..., password: %s..."
        % ("n" * 28, "p" * 28),
        "Telnet connection from 127.0.0.1",
        "possible overflow attempt via Telnet from 127.0.0.1 (recvd 100 bytes at Login: )",
        "Telnet login attempted from 127.0.0.1: user: %s..., password: pw" % ("u" * 28),
        "HTTP request from 127.0.0.1: GET /nul\\x00/../admin",
        "HTTP bogus request from 127.0.0.1: BREW /pot\\x00x HTTP/1.0",
        "HTTP request from 127.0.0.1: GET /",
        "HTTP authorization attempt from 127.0.0.1: user: ad\\x00min, password: p\\x00w",
    ]
    got = wait_records(lw, default_journal(lw), 9)
    attempts = [r for r in got if r["kind"] in ("login-attempt", "auth-attempt")]
    assert [(peer_bytes(r["user"]), peer_bytes(r["password"])) for r in attempts] == [
        (name40, password64), (name100[:64], b"pw"), (b"ad\x00min", b"p\x00w")]
    requests = [peer_bytes(r["request"]) for r in got if "request" in r]
    assert requests == [b"GET /nul\x00/../admin", b"BREW /pot\x00x HTTP/1.0", b"GET /"]
    assert [r["line"] for r in got] == lw.lines()
