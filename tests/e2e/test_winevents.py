"""The Windows Event Log output of the real program. Wine keeps no Event
Log, but its eventlog debug channel shows every ReportEvent: the source
registered, each event's type and id, and its insertion strings."""
import base64
import re
import socket

import pytest

from conftest import (ERROR, INFORMATION, OWN_IDS, PRODUCT_KEY, WARNING, connect, hold_tcp_port,
                      recv_all, reports, start_traced, wait_listening)

# The message table's ids, one per kind of event.
EVENT_IDS = {"notice": 1, "connection": 2, "login-attempt": 3, "auth-attempt": 4, "request": 5,
             "bad-request": 6, "timeout": 7, "overflow": 8, "bo-command": 9, "bo-garbage": 10,
             "listener-failure": 11, "start": 12, "stop": 13, "heartbeat": 14, "test": 15,
             "relay-attempt": 16, "not-served": 17, "sql-login": 18, "vnc-auth": 19,
             "rdp-request": 20, "tls-hello": 21, "session-end": 22}


def old_sql_login(user, password):
    """A TDS 4.2 login record: fixed 30-byte fields, each with its length."""
    record = bytearray(512)
    for at, text in ((0, b"H\\1"), (31, user), (62, password), (140, b"app")):
        record[at:at + len(text)] = text
        record[at + 30] = len(text)
    return bytes([2, 1, 2, 8, 0, 0, 1, 0]) + bytes(record)


def test_events_reach_the_event_log_with_their_strings(lw):
    held = hold_tcp_port(25)
    try:
        lw.install(services=["FTP", "SMTP", "HTTP", "MSSQL"], quiet=0)
        lw.seed({PRODUCT_KEY: {"EventLog": 1}})
        path = start_traced(lw)
        lw.answer("Error", 1)  # the box about the port held
        wait_listening(21)
        wait_listening(80)
        with connect(21) as s:
            ftp_port = s.getsockname()[1]
            recv_all(s)
        with connect(80) as s:
            http_port = s.getsockname()[1]
            s.sendall(b"GET /a HTTP/1.0\r\nAuthorization: Basic " +
                      base64.b64encode(b"ro\x01ot\xe9:pa\"ss") + b"\r\n\r\n")
            recv_all(s)
        wait_listening(1433)
        with connect(1433) as s:
            sql_port = s.getsockname()[1]
            s.sendall(old_sql_login(b"sa", b"pw\x02"))
            recv_all(s)
        lines = lw.wait_events(6) and lw.lines()
    finally:
        held.close()
    assert lw.exit_via_tray() == 0
    everything, sources = reports(path, own=True)
    assert sources == ["Lurewatch"]
    ends = [r for r in everything if r[1] == EVENT_IDS["session-end"]]
    got = [r for r in everything if r[1] not in OWN_IDS]
    peer = "127.0.0.1"
    expected = [
        (ERROR, "listener-failure", ["SMTP", "", "", "25", "", "", "", "", ""]),
        (INFORMATION, "connection", ["FTP", peer, str(ftp_port), "21", "", "", "", "", ""]),
        (INFORMATION, "request", ["HTTP", peer, str(http_port), "80", "", "", "GET /a", "", ""]),
        # A peer's bytes as the list shows them: no string ends at a control byte.
        (WARNING, "auth-attempt", ["HTTP", peer, str(http_port), "80", "ro\\x01ot\xe9", 'pa"ss',
                                   "", "", ""]),
        (INFORMATION, "connection", ["MSSQL", peer, str(sql_port), "1433", "", "", "", "", ""]),
        # The details of the newer decoys: one string of names and texts.
        (WARNING, "sql-login", ["MSSQL", peer, str(sql_port), "1433", "sa", "pw\\x02", "", "",
                                "clientHost: H\\x5c1, application: app, serverName: , "
                                "database: , authentication: SQL Server"]),
    ]
    assert len(got) >= len(expected)
    # After those, the address the peer reached, the sensor, the session, the
    # record's number and its run.
    sensor = socket.gethostname()
    sessions, numbers, runs = [], [], []
    for (kind_type, event_id, strings), line, (want_type, kind, rest) in zip(got, lines,
                                                                             expected):
        assert (kind_type, event_id) == (want_type, EVENT_IDS[kind]), strings
        assert strings[:-3] == [line] + rest + ["" if kind == "listener-failure" else peer, sensor]
        sessions.append(strings[-3])
        numbers.append(int(strings[-2]))
        runs.append(strings[-1])
    # Numbered in the order they were written, all of one run.
    assert numbers == sorted(set(numbers)) and numbers[0] > 1, numbers
    assert len(set(runs)) == 1 and runs[0], runs
    # None for the listener, one per connection.
    assert sessions[0] == "" and sessions[1] != sessions[2] == sessions[3] != sessions[4]
    assert sessions[4] == sessions[5] != "" and sessions[1] != ""
    # Each connection's end went to the Event Log too, with its session.
    assert [(t, s[1], s[2], s[12]) for t, i, s in ends] == [
        (INFORMATION, "FTP", peer, sessions[1]), (INFORMATION, "HTTP", peer, sessions[2]),
        (INFORMATION, "MSSQL", peer, sessions[4])]
    assert "session from 127.0.0.1 ended after" in ends[0][2][0]
    assert re.match(r"^durationMs: \d+, bytesReceived: 0$", ends[0][2][9]), ends[0][2]
    # The lines logged while the program ended were reported before it did.
    assert sorted(s[0].split("    ", 1)[1] for t, i, s in got[6:]) == [
        "stopped listening for FTP", "stopped listening for HTTP", "stopped listening for MSSQL"]


@pytest.mark.parametrize("value", [None, 0])
def test_event_log_off_reports_nothing(lw, value):
    lw.install(services=["FTP"], quiet=0)
    if value is not None:
        lw.seed({PRODUCT_KEY: {"EventLog": value}})
    path = start_traced(lw)
    lw.wait_for(lambda: lw.ctl_ok("count"), 30, "the warnings window")
    wait_listening(21)
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)
    assert lw.exit_via_tray() == 0
    assert reports(path) == ([], [])
