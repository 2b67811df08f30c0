"""What keeps the history whole: each peer's record budget against a real
flood (every event written or counted, exactly; the start record and another
peer's login kept), the journal's size and rotated files as set, and every
record's number in its run, gapless in the journal and at a real rsyslog."""
import collections
import json
import os
import socket
import threading

from conftest import connect, default_journal, recv_all, scaled

BUDGET = 60000  # records a minute per peer


def journal_files(path):
    """The journal and its rotated files that exist, oldest first."""
    names = ["%s.%d" % (path, n) for n in range(99, 0, -1)] + [path]
    return [name for name in names if os.path.exists(name)]


def everything(path):
    """Every whole record of the journal's files, oldest first."""
    got = []
    for name in journal_files(path):
        with open(name, "rb") as f:
            data = f.read()
        got += [json.loads(line) for line in data.split(b"\n")[:-1] if line.startswith(b'{"time"')]
    return got


def pop3_logins(source, users):
    """One connection that sends every USER and PASS at once, and QUIT;
    returns the replies once the decoy has answered them all."""
    s = socket.create_connection(("127.0.0.1", 110), timeout=scaled(120),
                                 source_address=(source, 0))
    replies = []

    def read():
        while True:
            data = s.recv(65536)
            if not data:
                return
            replies.append(data)
    reader = threading.Thread(target=read)
    reader.start()
    s.sendall(b"".join(b"USER %s\r\nPASS Winter2026!\r\n" % user for user in users) +
              b"QUIT\r\n")
    reader.join(scaled(300))
    s.close()
    return b"".join(replies)


def test_a_flood_is_cut_to_its_budget_and_told_exactly(lw):
    """One peer's flood of POP3 logins on one connection: no more than its
    budget is written in a minute, the rest is counted by kind in suppressed
    records, and written + counted is every event it caused, kind by kind.
    The start record and another peer's earlier login are still there."""
    lw.serve(["POP3"], persona="windows", settings={"HeartbeatMinutes": 1})
    path = default_journal(lw)
    pop3_logins("127.0.0.2", [b"first"])
    lw.wait_for(lambda: any(r["kind"] == "session-end" and r.get("peer") == "127.0.0.2"
                            for r in everything(path)), 20, "the other peer's records")

    flood = BUDGET + 10000
    replies = pop3_logins("127.0.0.1", [b"user%d" % i for i in range(flood)])
    assert replies.endswith(b"+OK Microsoft Exchange Server POP3 server signing off.\r\n"), \
        replies[-200:]
    caused = {"connections": 1, "loginAttempts": flood, "sessionEnds": 1}
    kinds = {"connection": "connections", "login-attempt": "loginAttempts",
             "session-end": "sessionEnds"}

    def told():
        records = [r for r in everything(path) if r.get("peer") == "127.0.0.1"]
        summaries = [r for r in records if r["kind"] == "suppressed"]
        total = collections.Counter(kinds.get(r["kind"], r["kind"]) for r in records
                                    if r["kind"] != "suppressed")
        for summary in summaries:
            for field in caused:
                total[field] += summary.get(field, 0)
        return records, summaries, dict(total)
    # The counts of a minute still running come once it is over.
    records, summaries, total = lw.wait_for(
        lambda: (lambda t: t if t[2] == caused else None)(told()), 150,
        "written and counted to add up (have %r)" % (told()[2],))
    written = [r for r in records if r["kind"] != "suppressed"]
    assert len(written) <= BUDGET * len(summaries)
    assert sum(s["suppressed"] for s in summaries) == flood + 2 - len(written)
    assert all(s["budget"] == BUDGET for s in summaries)
    # The heartbeats, a minute apart, count what was held back since the one
    # before: together, all of it.
    held = flood + 2 - len(written)
    beats = lw.wait_for(lambda: (lambda b: b if sum(x["suppressed"] for x in b) >= held else None)(
        [r for r in everything(path) if r["kind"] == "heartbeat"]), 90,
        "heartbeats that count what was held back")
    assert sum(b["suppressed"] for b in beats) == held
    kept = everything(path)
    assert kept[0]["kind"] == "start", kept[0]
    assert any(r["kind"] == "login-attempt" and r.get("peer") == "127.0.0.2" and
               r["user"] == "first" for r in kept)
    # The list stopped taking lines long before (its limit); the journal has
    # the summary's line as the list would show it.
    assert "records of 127.0.0.1 over its budget of %d a minute were held back: " % BUDGET \
        in summaries[0]["line"], summaries[0]["line"]


def ftp_banner(source):
    s = socket.create_connection(("127.0.0.1", 21), timeout=scaled(15),
                                 source_address=(source, 0))
    with s:
        recv_all(s)


def test_rotation_keeps_exactly_the_files_set_and_loses_no_record(lw):
    """JournalMaxMB 1 and JournalFiles 2: rotated files past two (left by a
    larger count) go, the files kept are exactly three, and the run's records
    across them are numbered without a gap from the start record on."""
    path = default_journal(lw)
    os.makedirs(os.path.dirname(path))
    for n in range(1, 5):
        with open("%s.%d" % (path, n), "wb") as f:
            f.write(b'{"old":%d}\n' % n)
    lw.serve(["FTP"], settings={"JournalMaxMB": 1, "JournalFiles": 2})

    def rotated_twice():
        return os.path.exists(path + ".2") and not os.path.exists(path + ".3") and \
            b'"old"' not in open(path + ".2", "rb").read()
    # Connections from peers in turn, each well under its budget (a
    # connection and its end are two records), until the journal has been
    # rotated twice: a little over two megabytes.
    sources = ["127.0.0.%d" % n for n in range(1, 11)]
    for i in range(10 * 500):
        ftp_banner(sources[i % len(sources)])
        if i % 100 == 99 and rotated_twice():
            break
    lw.wait_for(rotated_twice, 30, "two rotations (have %r)"
                % [(n, os.path.getsize(n)) for n in journal_files(path)])
    lw.stop()
    assert journal_files(path) == [path + ".2", path + ".1", path]
    for name in journal_files(path):
        assert os.path.getsize(name) <= 1024 * 1024, name
    got = everything(path)
    numbers = [r["seq"] for r in got]
    assert numbers == list(range(numbers[0], numbers[0] + len(numbers))), "a gap"
    assert len({r["run"] for r in got}) == 1
    assert got[-1]["kind"] == "stop"
    assert not any(r["kind"] == "suppressed" for r in got)


def test_seq_is_gapless_in_the_journal_and_at_the_collector(lw, collector):
    """Every record of the run, the program's own among them, numbered 1 on
    in the journal, and the same numbers of the same records at rsyslog."""
    collector.start()
    lw.serve(["FTP"], syslog="127.0.0.1", transport="tcp")
    for _ in range(5):
        with connect(21) as s:
            recv_all(s)
    lw.wait_events(5)
    path = default_journal(lw)
    lw.stop()
    journal = everything(path)
    assert [r["seq"] for r in journal] == list(range(1, len(journal) + 1))
    run = journal[0]["run"]
    assert all(r["run"] == run for r in journal)
    assert all(r["session"].startswith(run + "-") for r in journal if "session" in r)
    assert [r["kind"] for r in journal][0] == "start" and journal[-1]["kind"] == "stop"
    messages = lw.wait_for(lambda: (lambda m: m if len(m) >= len(journal) else None)(
        collector.messages(own=True)), 30, "every record at the collector")
    assert [(m["params"]["run"], int(m["params"]["seq"]), m["msgid"]) for m in messages] == \
        [(run, r["seq"], r["kind"]) for r in journal]
