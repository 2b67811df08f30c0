"""Syslog to a real collector: Debian's rsyslogd on loopback (IPv4 and
IPv6) receives every event as an RFC 5424 message with its structured data,
over UDP and over TCP; over TCP a collector that goes away and comes back,
stops reading for a while or talks back gets every event or counts it, with
one line for the outage and one for the recovery."""
import base64
import collections
import datetime
import re
import socket
import threading
import time

import pytest

from collector import Collector
from conftest import (PRODUCT_KEY, connect, default_journal, records, recv_all, scaled,
                      wait_messages, wait_records)

SEVERITY = {"connection": 5, "request": 5, "auth-attempt": 4, "bad-request": 4, "notice": 6,
            "bo-garbage": 4}


def ftp_connection():
    with connect(21) as s:
        recv_all(s)


@pytest.mark.parametrize("transport,server", [("udp", "127.0.0.1"), ("tcp", "localhost"),
                                              ("udp", "::1"), ("tcp", "::1")])
def test_each_event_arrives_with_its_structured_data(lw, tmp_path, transport, server):
    collector = Collector(str(tmp_path / "collector"), "::1" if ":" in server else "127.0.0.1")
    try:
        each_event_arrives(lw, collector, transport, server)
    finally:
        collector.stop()


def each_event_arrives(lw, collector, transport, server):
    collector.start()
    lw.serve(["FTP", "HTTP"], syslog=server, transport=transport)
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
        want = {k: str(record[k]) for k in ("run", "seq", "sensor", "service", "peer", "peerPort",
                                            "localAddress", "localPort", "session", "user",
                                            "password", "request", "command") if k in record}
        assert message["params"] == want
    assert got[2]["params"]["user"] == user.decode("latin-1")
    assert got[2]["params"]["password"] == password.decode("latin-1")
    # A MSG with bytes above 0x7F says it is UTF-8; a plain ASCII one does not.
    assert [m["bom"] for m in got] == [False, False, True]


def test_tcp_collector_stopped_and_started_again_mid_stream(lw, collector):
    collector.start()
    lw.serve(["FTP"], syslog="127.0.0.1", transport="tcp")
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
    lw.serve(["Back Orifice"], syslog="127.0.0.1", transport="tcp")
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


GARBAGE_PORTS = 64


def garbage(lw, journal, count, batch=500):
    """count Back Orifice garbage events, from 64 source ports so that time
    and port tell each one apart; each batch is logged before the next."""
    socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(GARBAGE_PORTS)]
    have = len(records(journal))
    try:
        for start in range(0, count, batch):
            n = min(batch, count - start)
            for i in range(n):
                socks[i % GARBAGE_PORTS].sendto(b"\x00" * 8, ("127.0.0.1", 31337))
            have += n
            wait_records(lw, journal, have, timeout=60)
    finally:
        for s in socks:
            s.close()


def utc_millis(text):
    return int(datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000)


def garbage_keys_sent(journal):
    return collections.Counter((utc_millis(r["time"]), r["peerPort"]) for r in records(journal)
                               if r["kind"] == "bo-garbage")


def delivered(sent, received):
    """How many of the events sent arrived, each counted once however often it came."""
    return sum(min(n, received.get(key, 0)) for key, n in sent.items())


def dropped_counts(lw):
    """What the program says it dropped, in the recovery and the too-many-waited lines."""
    total = 0
    for e in lw.events():
        m = re.search(r"(\d+) events (could not wait|for syslog collector .* dropped)", e)
        if m:
            total += int(m.group(1))
    return total


class TalkingCollector:
    """A collector that sends bytes back on its TCP connections while it reads
    their frames. No real collector does that (rsyslog never writes to a syslog
    connection), so a socket of ours plays the part."""

    def __init__(self, talk_seconds):
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 514))
        self.srv.listen(8)
        self.talk_seconds = talk_seconds
        self.talking = False
        self.conns = []
        self.frames = []
        self.lock = threading.Lock()
        self.done = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.done.is_set():
            try:
                conn, _ = self.srv.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self.read, args=(conn,), daemon=True).start()
            threading.Thread(target=self.talk, args=(conn,), daemon=True).start()

    def talk(self, conn):
        end = time.monotonic() + self.talk_seconds
        self.talking = True
        try:
            while time.monotonic() < end and not self.done.is_set():
                conn.sendall(b"\n" * 65536)
        except OSError:
            pass
        self.talking = False

    def read(self, conn):
        data = b""
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            data += chunk
            while True:
                space = data.find(b" ")
                if space < 0 or len(data) < space + 1 + int(data[:space]):
                    break
                end = space + 1 + int(data[:space])
                with self.lock:
                    self.frames.append(data[space + 1:end])
                data = data[end:]

    def garbage_keys(self):
        with self.lock:
            frames = list(self.frames)
        keys = collections.Counter()
        for f in frames:
            m = re.match(rb'<\d+>1 (\S+) \S+ \S+ \S+ bo-garbage \[.* peerPort="(\d+)"', f)
            if m:
                keys[(utc_millis(m.group(1).decode()), int(m.group(2)))] += 1
        return keys

    def close(self):
        # A thread blocked in accept keeps the socket listening through a
        # plain close; shutting it down wakes that thread first.
        self.done.set()
        for s in [self.srv] + self.conns:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


@pytest.mark.parametrize("talk_seconds", [10, 3600], ids=["for-a-while", "without-end"])
def test_collector_that_talks_back_still_gets_every_event(lw, talk_seconds):
    talker = TalkingCollector(talk_seconds)
    try:
        lw.serve(["Back Orifice"], syslog="127.0.0.1", transport="tcp")
        journal = default_journal(lw)
        lw.wait_for(lambda: talker.talking, 20, "the collector talking")
        garbage(lw, journal, 4000)
        # What it says is thrown away, and the events keep going out meanwhile.
        lw.wait_for(lambda: sum(talker.garbage_keys().values()) >= 4000, 30,
                    "events delivered while the collector talks")
        assert talker.talking
        garbage(lw, journal, 8000)
        sent = garbage_keys_sent(journal)
        assert sum(sent.values()) == 12000

        def settled():
            return delivered(sent, talker.garbage_keys()) + dropped_counts(lw) == 12000
        lw.wait_for(settled, 60, "every event delivered or counted (delivered %d, counted %d)"
                    % (delivered(sent, talker.garbage_keys()), dropped_counts(lw)))
        assert not [e for e in lw.events() if "unable to reach syslog" in e]
    finally:
        talker.close()


def test_collector_that_stops_reading_gives_the_outage_and_an_exact_count(lw, collector):
    collector.start()
    lw.serve(["Back Orifice"], syslog="127.0.0.1", transport="tcp")
    journal = default_journal(lw)
    garbage(lw, journal, 500)
    wait_messages(lw, collector, 500)
    collector.pause()
    outage = ("unable to reach syslog collector 127.0.0.1 port 514/tcp: it has taken nothing for "
              "30 seconds")
    # A trickle until the program has given up waiting for the collector to
    # take bytes: what fills the connection's buffers, and then some.
    deadline = time.monotonic() + scaled(120)
    while outage not in lw.events():
        assert time.monotonic() < deadline, "no outage line: %r" % lw.events()[-3:]
        garbage(lw, journal, 500, batch=100)
        time.sleep(1)
    # Past the outage the connection takes nothing: 10000 wait, the rest count.
    garbage(lw, journal, 12000)
    collector.resume()
    line = lw.wait_event("reached again", timeout=90)
    m = re.match(r"^syslog collector 127\.0\.0\.1 port 514/tcp reached again; (\d+) events could "
                 r"not wait for it and were dropped$", line)
    assert m, line
    counted = int(m.group(1))
    assert counted >= 2000
    sent = garbage_keys_sent(journal)

    def received():
        keys = collections.Counter()
        for message in collector.messages():
            if message["msgid"] == "bo-garbage":
                keys[(utc_millis(message["time"]), int(message["params"]["peerPort"]))] += 1
        return keys

    lw.wait_for(lambda: delivered(sent, received()) + counted == sum(sent.values()), 60,
                "every event delivered or counted (sent %d, delivered %d, counted %d)"
                % (sum(sent.values()), delivered(sent, received()), counted))
    assert dropped_counts(lw) == counted
    events = lw.events()
    assert len([e for e in events if e.startswith("unable to reach syslog collector")]) == 1


@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_switching_syslog_off_reaches_the_collector(lw, collector, transport):
    """Whoever switches syslog off is still seen by the collector: the
    setting-change record of the switch is the last message it gets."""
    collector.start()
    lw.serve(["FTP"], syslog="127.0.0.1", transport=transport)
    ftp_connection()
    wait_messages(lw, collector, 1)
    assert lw.wine("reg", "delete", PRODUCT_KEY, "/v", "SyslogServer", "/f").returncode == 0
    change = 'setting SyslogServer changed from "127.0.0.1" to "" (product key)'
    lw.wait_event("^" + re.escape(change) + "$")
    got = lw.wait_for(lambda: (lambda m: m if m and m[-1]["msg"].endswith(change) else None)(
        collector.messages()), 20, "the switch-off at the collector")
    assert [m["msg"].split("    ", 1)[1] for m in got] == [
        "FTP connection from 127.0.0.1", change]
