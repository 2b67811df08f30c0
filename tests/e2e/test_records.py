"""The program's own records, which go to the outputs and never to the list:
the start with what is watched and where events go, the heartbeat with the
counts of events since the last one, and the stop, the last record before
the outputs close. Checked in the journal and at a real rsyslogd."""
import base64
import re
import socket

from conftest import (CAPTION, SEND_TEST, STAMP, TEST_REPORT, ReadmeCollector, connect,
                      default_journal, hold_tcp_port, open_dialog, records, wait_listening,
                      wait_records)

VERSION = "1.0.1"


def own(path):
    return records(path, own=True)


def test_start_heartbeat_and_stop_reach_the_journal_and_the_collector(lw, collector):
    collector.start()
    held = hold_tcp_port(25)
    try:
        lw.serve(["FTP", "SMTP", "HTTP"], persona="windows", wait=False,
                 syslog="127.0.0.1", transport="tcp", settings={"HeartbeatMinutes": 1})
        lw.answer("Error", 1)  # the box about the port held
    finally:
        held.close()
    wait_listening(21)
    wait_listening(80)
    for _ in range(2):
        with connect(21):
            pass  # the Windows persona's FTP waits for a command: none comes
    lw.wait_events(3)
    journal = default_journal(lw)
    got = wait_records(lw, journal, 2, own=True)
    start = got[0]
    assert start["kind"] == "start"
    assert start["version"] == VERSION and start["persona"] == "windows"
    assert start["fakeReplies"] == "on"
    assert start["services"] == "FTP,SMTP,HTTP"
    assert got[1]["kind"] == "listener-failure" and got[1]["service"] == "SMTP"
    assert start["outputs"] == "journal,syslog"
    assert start["journalPath"] == r"C:\ProgramData\QMR\Lurewatch\events.jsonl"
    assert (start["syslogServer"], start["syslogPort"], start["syslogTransport"]) == (
        "127.0.0.1", 514, "tcp")
    assert start["heartbeatMinutes"] == 1
    assert re.match(r"^%s    Lurewatch 1\.0\.1 started: watching FTP, SMTP, HTTP; Fake Replies on, "
                    r"replies like windows; events to journal, syslog 127\.0\.0\.1 port 514/tcp$"
                    % STAMP, start["line"]), start["line"]
    assert not any("started" in line for line in lw.lines()), "records stay out of the list"

    # The first heartbeat a minute after the start counts what came since.
    beat = lw.wait_for(lambda: next((r for r in own(journal) if r["kind"] == "heartbeat"),
                                    None), 90, "a heartbeat")
    assert beat["version"] == VERSION and 55 <= beat["uptime"] <= 75
    assert (beat["connections"], beat["listenerFailures"]) == (2, 1)
    assert beat["events"] == 3 and beat["loginAttempts"] == 0 and beat["suppressed"] == 0
    assert re.match(r"^%s    Lurewatch 1\.0\.1 running for 1 minutes; 3 events since the "
                    r"last heartbeat$" % STAMP, beat["line"]), beat["line"]

    assert lw.exit_via_tray() == 0
    got = own(journal)
    assert got[-1]["kind"] == "stop", [r["kind"] for r in got]
    assert got[-1]["version"] == VERSION and got[-1]["uptime"] >= 60
    # Each listener thread says it stopped, in whichever order they end.
    assert sorted(r["line"].split("    ", 1)[1] for r in got[-3:-1]) == [
        "stopped listening for FTP", "stopped listening for HTTP"]

    # The collector has the same records, as informational messages with
    # every field as a parameter.
    messages = lw.wait_for(lambda: (lambda m: m if m and m[-1]["msgid"] == "stop" else None)(
        collector.messages(own=True)), 20, "the stop record at the collector")
    kinds = [m["msgid"] for m in messages]
    assert kinds[0] == "start" and "heartbeat" in kinds and kinds[-1] == "stop"
    for message in messages:
        if message["msgid"] in ("start", "heartbeat", "stop"):
            record = next(r for r in got if r["line"] == message["msg"])
            assert message["pri"] == 4 * 8 + 6
            assert message["params"] == {k: str(v) for k, v in record.items()
                                         if k not in ("time", "host", "kind", "line")}


def test_start_record_of_a_plain_installation(lw):
    lw.serve(["FTP"], quiet=1, settings={"HeartbeatMinutes": 0})
    journal = default_journal(lw)
    start = wait_records(lw, journal, 1, own=True)[0]
    assert start["sensor"] == start["host"]
    # The run's first record, named as its session ids begin.
    assert start["seq"] == 1 and re.match(r"^%s-[0-9a-f]+$" % re.escape(start["sensor"]),
                                          start["run"]), start
    assert {k: v for k, v in start.items()
            if k not in ("time", "host", "sensor", "line", "run", "seq")} == {
        "kind": "start", "version": VERSION, "persona": "classic", "fakeReplies": "off",
        "services": "FTP", "outputs": "journal",
        "journalPath": r"C:\ProgramData\QMR\Lurewatch\events.jsonl", "heartbeatMinutes": 0}
    assert start["line"].endswith("started: watching FTP; Fake Replies off, replies like "
                                  "classic; events to journal")


# What an output's part of the report says while it has not been heard from.
UNDER_WAY = ("writing", "sending", "waiting")


def read_test_report(lw):
    code, value = lw.ctl("gettext", CAPTION, TEST_REPORT)
    assert code == 0
    return value.rstrip("\n").replace("\r\n", "\n").split("\n")


def send_test_event(lw, done):
    """Press Send Test Event; the report once done(report) holds."""
    open_dialog(lw)
    lw.answer(CAPTION, SEND_TEST)
    return lw.wait_for(lambda: (lambda r: r if done(r) else None)(read_test_report(lw)), 20,
                       "the test report (have %r)" % read_test_report(lw))


def test_send_test_event_reaches_every_output_and_says_so(lw, collector):
    collector.start()
    lw.serve(["FTP"], syslog="127.0.0.1", transport="tcp", event_log=1)
    report = send_test_event(lw, lambda r: not any(line.split(": ", 1)[1].startswith(UNDER_WAY)
                                                   for line in r))
    assert report == [r"Journal: written to C:\ProgramData\QMR\Lurewatch\events.jsonl",
                      "Syslog: accepted by 127.0.0.1 port 514/tcp",
                      "Event Log: written to the Application log"]
    test = next(r for r in own(default_journal(lw)) if r["kind"] == "test")
    assert (test["version"], test["test"]) == (VERSION, 1)
    assert re.match(r"^%s    test event 1 from Lurewatch 1\.0\.1 on \S+$" % STAMP, test["line"])
    message = lw.wait_for(lambda: next((m for m in collector.messages(own=True)
                                        if m["msgid"] == "test"), None), 20, "the test message")
    assert message["msg"] == test["line"]
    assert message["params"] == {"run": test["run"], "seq": str(test["seq"]),
                                 "sensor": test["sensor"], "version": VERSION, "test": "1"}
    assert lw.lines() == [], "the test record stays out of the list"


def test_send_test_event_says_why_an_output_failed(lw):
    # No collector listens, and the journal's path is a folder.
    lw.serve(["FTP"], syslog="127.0.0.1", transport="tcp", journal="C:\\windows")
    lw.wait_event("unable to reach syslog collector")
    report = send_test_event(lw, lambda r: r[0].startswith("Journal: not written")
                             and ": " in r[1][len("Syslog: waiting for "):])
    journal, syslog, event_log = report
    assert journal.startswith("Journal: not written to C:\\windows: ") and len(journal) > 40
    assert syslog.startswith("Syslog: waiting for 127.0.0.1 port 514/tcp: ")
    assert len(syslog) > len("Syslog: waiting for 127.0.0.1 port 514/tcp: ")
    assert event_log == "Event Log: off"


def basic_request(credentials):
    """One request to the HTTP decoy with Basic credentials, read to its close."""
    with connect(80) as s:
        s.sendall(b"GET /x HTTP/1.0\r\nAuthorization: Basic " + base64.b64encode(credentials) +
                  b"\r\n\r\n")
        s.settimeout(10)
        while s.recv(4096):
            pass


def test_readme_rsyslog_fields_configuration_gives_the_journals_fields(lw, tmp_path):
    rsyslogd = ReadmeCollector(str(tmp_path / "fields"), "lurewatch-json",
                               "/var/log/lurewatch.json")
    try:
        lw.serve(["HTTP"], syslog="127.0.0.1", transport="tcp")
        basic_request(b'ad"m\xe9n:p]w')
        journal = lw.wait_for(lambda: (lambda r: r if any(x["kind"] == "session-end" for x in r)
                                       else None)(own(default_journal(lw))), 20, "a session end")

        got = lw.wait_for(lambda: (lambda g: g if len(g) >= len(journal) else None)(
            rsyslogd.objects()), 20, "every record as JSON")
    finally:
        rsyslogd.stop()
    for record, fields in zip(journal, got):
        want = {k: str(v) for k, v in record.items()}
        fields["line"] = fields["line"].lstrip("\ufeff")
        assert fields == want
    assert [r["kind"] for r in got[:2]] == ["start", "request"]
    assert next(r for r in got if r["kind"] == "auth-attempt")["user"] == 'ad"m\xe9n'


# What the README's ECS configuration makes of each kind of record.
ECS_KIND = {"auth-attempt": ("alert", "authentication", "failure"),
            "request": ("event", "intrusion_detection", None),
            "bo-garbage": ("alert", "intrusion_detection", None),
            "connection": ("event", "network", None),
            "session-end": ("event", "network", None),
            "start": ("event", "process", None),
            "notice": ("event", "process", None)}


def test_readme_rsyslog_ecs_configuration_gives_the_ecs_names(lw, tmp_path):
    rsyslogd = ReadmeCollector(str(tmp_path / "ecs"), "lurewatch-ecs",
                               "/var/log/lurewatch-ecs.json")
    try:
        lw.serve(["HTTP", "Back Orifice"], sensor="DECOY-7", syslog="127.0.0.1", transport="tcp")
        basic_request(b"admin:S3cret")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"garbage!", ("127.0.0.1", 31337))
        journal = lw.wait_for(lambda: (lambda r: r if {"session-end", "bo-garbage"} <= {
            x["kind"] for x in r} else None)(own(default_journal(lw))), 20, "both visits")
        got = lw.wait_for(lambda: (lambda g: g if len(g) >= len(journal) else None)(
            rsyslogd.objects()), 20, "every record in ECS")
    finally:
        rsyslogd.stop()
    assert {r["kind"] for r in journal} >= {"start", "request", "auth-attempt", "session-end",
                                            "bo-garbage"}
    for record, ecs in zip(journal, got):
        kind = record["kind"]
        event = ecs["event"]
        assert (event["action"], event["module"], ecs["message"].lstrip("\ufeff")) == (
            kind, "lurewatch", record["line"])
        assert ecs["observer"]["name"] == "DECOY-7" and ecs["observer"]["type"] == "honeypot"
        assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$", ecs["@timestamp"])
        if kind in ECS_KIND:
            want_kind, category, outcome = ECS_KIND[kind]
            assert (event["kind"], event["category"], event.get("outcome")) == (
                want_kind, category, outcome), kind
        # The numbers are numbers; each field the record has has its ECS name.
        for field, path in (("peer", ("source", "ip")), ("peerPort", ("source", "port")),
                            ("localAddress", ("destination", "ip")),
                            ("localPort", ("destination", "port")), ("user", ("user", "name")),
                            ("service", ("service", "name"))):
            value = ecs.get(path[0], {}).get(path[1])
            assert value == record.get(field), (kind, field, value)
        if "service" in record:
            assert ecs["network"]["transport"] == (
                "udp" if record["service"] == "Back Orifice" else "tcp")
        if "durationMs" in record:
            assert event["duration"] == record["durationMs"] * 1000000
        assert (event["sequence"], event["id"]) == (record["seq"],
                                                    "%s-%s" % (record["run"], record["seq"]))
        assert ecs["lurewatch"] == {k: str(v) for k, v in record.items()
                                    if k not in ("time", "host", "kind", "line")}
    auth = next(r for r in got if r["event"]["action"] == "auth-attempt")
    assert (auth["user"]["name"], auth["lurewatch"]["password"]) == ("admin", "S3cret")
