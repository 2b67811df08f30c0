"""Syslog to a real collector: Debian's rsyslogd on loopback receives every
event as an RFC 5424 message with its structured data, over UDP and over
TCP; over TCP a collector that goes away and comes back gets every event,
with one line for the outage and one for the recovery."""
import base64
import socket
import threading

import pytest

from collector import Collector
from conftest import PRODUCT_KEY, connect, recv_all, wait_listening
from conftest import default_journal, records, wait_records

SEVERITY = {"connection": 5, "request": 5, "auth-attempt": 4, "bad-request": 4, "notice": 6,
            "bo-garbage": 4}


@pytest.fixture
def collector(tmp_path):
    c = Collector(str(tmp_path / "collector"))
    yield c
    c.stop()


def use_syslog(lw, server, transport):
    lw.seed({PRODUCT_KEY: {"SyslogServer": server, "SyslogTransport": transport}})


def wait_messages(lw, collector, count, timeout=60):
    return lw.wait_for(lambda: (lambda m: m if len(m) >= count else None)(collector.messages()),
                       timeout, "%d messages at the collector (have %d)"
                       % (count, len(collector.messages())))


def ftp_connection():
    with connect(21) as s:
        recv_all(s)


@pytest.mark.parametrize("transport,server", [("udp", "127.0.0.1"), ("tcp", "localhost")])
def test_each_event_arrives_with_its_structured_data(lw, collector, transport, server):
    collector.start()
    lw.install(services=["FTP", "HTTP"], quiet=0)
    use_syslog(lw, server, transport)
    lw.start()
    wait_listening(21)
    wait_listening(80)
    ftp_connection()
    user, password = b'ad"min\\]', b"caf\xe9 \xff"
    with connect(80) as s:
        s.sendall(b"GET /x HTTP/1.0\r\nAuthorization: Basic " +
                  base64.b64encode(user + b":" + password) + b"\r\n\r\n")
        recv_all(s)
    lines = lw.wait_events(3) and lw.lines()
    journal = wait_records(lw, default_journal(lw), 3)
    got = wait_messages(lw, collector, 3)
    assert [m["msg"] for m in got] == lines
    for message, record in zip(got, journal):
        assert message["app"] == "Lurewatch"
        assert message["procid"].isdigit()
        assert message["msgid"] == record["kind"]
        assert message["pri"] == 4 * 8 + SEVERITY[record["kind"]]
        assert message["sd_id"] == "lurewatch@32473"
        want = {k: str(record[k]) for k in ("service", "peer", "peerPort", "localPort", "user",
                                            "password", "request", "command") if k in record}
        assert message["params"] == want
    assert got[2]["params"]["user"] == user.decode("latin-1")
    assert got[2]["params"]["password"] == password.decode("latin-1")


def test_tcp_collector_stopped_and_started_again_mid_stream(lw, collector):
    collector.start()
    lw.install(services=["FTP"], quiet=0)
    use_syslog(lw, "127.0.0.1", "tcp")
    lw.start()
    wait_listening(21)
    journal = default_journal(lw)

    stop = threading.Event()
    made = [0]

    def stream():
        while not stop.is_set():
            ftp_connection()
            made[0] += 1
            stop.wait(0.05)

    streamer = threading.Thread(target=stream)
    streamer.start()
    try:
        wait_messages(lw, collector, 20)
        collector.stop()
        lw.wait_event("unable to reach syslog collector 127.0.0.1 port 514/tcp: ")
        count = made[0]
        lw.wait_for(lambda: made[0] >= count + 40, 30, "connections during the outage")
        collector.start()
        lw.wait_event("syslog collector 127.0.0.1 port 514/tcp reached again$", timeout=60)
        count = made[0]
        lw.wait_for(lambda: made[0] >= count + 20, 30, "connections after the return")
    finally:
        stop.set()
        streamer.join()
    total = made[0] + 2  # the outage and recovery lines
    lines = lw.wait_events(total) and lw.lines()
    wait_records(lw, journal, total)
    sent = set(r["line"] for r in records(journal))
    assert sent == set(lines)

    def arrived():
        have = set(m["msg"] for m in collector.messages())
        return have if sent <= have else None

    lw.wait_for(arrived, 60, "every event at the collector")
    events = lw.events()
    assert len([e for e in events if e.startswith("unable to reach syslog collector")]) == 1
    assert len([e for e in events if e.startswith("syslog collector")]) == 1
    assert events.count("FTP connection from 127.0.0.1") == made[0]


def test_events_beyond_the_queue_bound_are_counted(lw, collector):
    # No collector at start: the first failure gives the one line, then the
    # queue fills while the program keeps trying.
    lw.install(services=["Back Orifice"], quiet=0)
    use_syslog(lw, "127.0.0.1", "tcp")
    lw.start()
    wait_listening(31337, udp=True)
    lw.wait_event("unable to reach syslog collector 127.0.0.1 port 514/tcp: ")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    burst = 10500
    journal = default_journal(lw)
    sent = 0
    while sent < burst:
        for _ in range(500):
            udp.sendto(b"\x00" * 8, ("127.0.0.1", 31337))
        sent += 500
        wait_records(lw, journal, sent + 1, timeout=60)
    udp.close()
    collector.start()
    # The start record, the outage line and 9998 events waited; the rest
    # were counted.
    line = lw.wait_event("reached again", timeout=90)
    assert line == ("syslog collector 127.0.0.1 port 514/tcp reached again; %d events could not"
                    " wait for it and were dropped" % (burst - 9998))
    got = wait_messages(lw, collector, 10000)
    # The start record waited too, before or after the outage line.
    assert "start" in [m["msgid"] for m in collector.messages(own=True)[:2]]
    assert got[0]["msg"].endswith(lw.lines()[0][19:])
    assert [m["msgid"] for m in got[1:9999]] == ["bo-garbage"] * 9998
    assert got[9999]["msg"].endswith(line)
