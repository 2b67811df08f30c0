"""What a SIEM joins records on: the address the peer reached, the sensor's
name (the computer's unless SensorName says otherwise), a session id on
every record of one TCP connection or Back Orifice datagram, and the
session-end record that gives a connection's length and the bytes the decoy
took, in the journal only, never in the list."""
import re
import socket

from conftest import (bo_request, connect, default_journal, records, recv_all,
                      recv_exact, scaled, wait_listening, wait_records)

def session_records(path):
    """The journal's records of connections and datagrams, session-end included:
    the program's own notices and records belong to no session."""
    return [r for r in records(path, own=True) if "session" in r]


def bo_ping(source, destination):
    family = socket.AF_INET6 if ":" in destination else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        s.bind((source, 0))
        s.settimeout(scaled(10))
        s.sendto(bo_request(1), (destination, 31337))
        s.recv(1024)


def test_records_carry_the_address_the_peer_reached(lw):
    lw.serve(["Back Orifice", "FTP"])
    targets = [("127.0.0.1", "127.0.0.1"), ("127.0.0.5", "127.0.0.2"), ("::1", "::1")]
    for source, destination in targets:
        family = socket.AF_INET6 if ":" in destination else socket.AF_INET
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.bind((source, 0))
            s.settimeout(scaled(10))
            s.connect((destination, 21))
            recv_all(s)
        bo_ping(source, destination)
    got = wait_records(lw, default_journal(lw), 2 * len(targets))
    host = socket.gethostname()
    assert [(r["kind"], r["peer"], r["localAddress"]) for r in got] == [
        (kind, source, destination) for source, destination in targets
        for kind in ("connection", "bo-command")]
    assert all(r["sensor"] == host == r["host"] for r in got), got


def test_sensor_name_from_the_registry(lw):
    lw.serve(["FTP"], sensor="dmz-edge-07")
    with connect(21) as s:
        recv_all(s)
    wait_records(lw, default_journal(lw), 1)
    everything = lw.wait_for(lambda: (lambda r: r if r[-1]["kind"] == "session-end" else None)(
        records(default_journal(lw), own=True)), 30, "the session-end record")
    assert [r["sensor"] for r in everything] == ["dmz-edge-07"] * len(everything)
    got = session_records(default_journal(lw))
    assert [r["kind"] for r in got] == ["connection", "session-end"]
    assert [r["kind"] for r in everything if "session" not in r] == ["start"]
    assert all(r["session"].startswith("dmz-edge-07-") for r in got), got


def telnet_dialogue(attempts):
    """One Telnet connection with the given logins; the bytes it sent."""
    sent = b""
    with connect(23) as s:
        recv_exact(s, 10)
        for user, password in attempts:
            for text, reply in ((user + b"\r\n", 13), (password + b"\r\n", 32)):
                s.sendall(text)
                sent += text
                recv_exact(s, reply)
    return sent


def test_sessions_join_each_connection_and_end_with_its_length(lw):
    lw.serve(["Back Orifice", "Telnet", "HTTP"])
    first = telnet_dialogue([(b"root", b"toor"), (b"admin", b"x" * 20)])
    second = telnet_dialogue([(b"guest", b"")])
    request = b"GET /a HTTP/1.0\r\nAuthorization: Basic dTpw\r\n\r\n"
    with connect(80) as s:
        s.sendall(request)
        recv_all(s)
    bo_ping("127.0.0.1", "127.0.0.1")
    bo_ping("127.0.0.1", "127.0.0.1")
    journal = default_journal(lw)
    events = lw.wait_events(9)
    got = lw.wait_for(lambda: (lambda r: r if len(r) >= 12 else None)(session_records(journal)),
                      30, "twelve records of sessions")
    # The list has the events only.
    assert len(events) == 9 and not any("session" in e for e in events), events
    assert [r["line"] for r in records(journal)] == lw.lines()

    sessions = {}
    for r in got:
        sessions.setdefault(r["session"], []).append(r["kind"])
    assert list(sessions.values()) == [
        ["connection", "login-attempt", "login-attempt", "session-end"],
        ["connection", "login-attempt", "session-end"],
        ["request", "auth-attempt", "session-end"],
        ["bo-command"],
        ["bo-command"],
    ]
    ends = [r for r in got if r["kind"] == "session-end"]
    assert [(r["service"], r["bytesReceived"]) for r in ends] == [
        ("Telnet", len(first)), ("Telnet", len(second)), ("HTTP", len(request))]
    # The Telnet decoy waits two seconds for an option negotiation first.
    assert ends[0]["durationMs"] >= 2000 and ends[1]["durationMs"] >= 2000
    assert all(isinstance(r["durationMs"], int) for r in ends)
    for r in ends:
        assert r["peer"] == "127.0.0.1" and r["localAddress"] == "127.0.0.1", r
        assert re.match(r"^\S+ \S+ \d\d \d\d:\d\d:\d\d    %s session from 127\.0\.0\.1 ended after "
                        r"\d+\.\d{3} s, %d bytes received$" % (r["service"], r["bytesReceived"]),
                        r["line"]), r

    # Another run of the program makes ids of its own.
    assert lw.exit_via_tray() == 0
    lw.start()
    wait_listening(80)
    with connect(80) as s:
        s.sendall(request)
        recv_all(s)
    later = lw.wait_for(lambda: (lambda r: r if len(r) >= 15 else None)(
        session_records(journal)), 30, "the new run's records")
    assert [r["kind"] for r in later[12:]] == ["request", "auth-attempt", "session-end"]
    new = set(r["session"] for r in later[12:])
    assert len(new) == 1 and not new & set(sessions)
