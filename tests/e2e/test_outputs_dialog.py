"""Options, Event Outputs: the dialog for the journal, the syslog collector
and the Event Log, driven through its controls as a person would; what OK
stores, what it refuses and what takes effect at once."""
import json
import os
import socket

from conftest import (BROWSE, CANCEL, CAPTION, DEFAULT_JOURNAL, EVENT_LOG_ON, JOURNAL_FILES,
                      JOURNAL_MAX_MB, JOURNAL_ON, JOURNAL_PATH, OK, PORT, PRODUCT_KEY, SERVER,
                      SYSLOG_ON, TCP, UDP, connect, default_journal, flag, open_dialog, records,
                      recv_all, scaled, stored, text)


JOURNAL_REFUSED = ("The journal needs the full path of a file of at most 259 characters, for "
                   "example C:\\Lurewatch\\events.jsonl.")
SERVER_REFUSED = ("The syslog server must be a host name or an IPv4 or IPv6 address, for "
                  "example logs.example.org, 192.0.2.10 or 2001:db8::10.")
PORT_REFUSED = "The syslog port must be a number from 1 to 65535."
SIZE_REFUSED = "The journal's size must be a number of megabytes from 1 to 4096."
FILES_REFUSED = "The rotated journal files kept must be a number from 1 to 99."
POLICY_KEY = PRODUCT_KEY.replace("SOFTWARE\\", "SOFTWARE\\Policies\\", 1)


def not_found(name):
    return ('The syslog server "%s" cannot be found. Check its name, or give its address '
            'instead.' % name)


def state(lw):
    """What the dialog shows."""
    return {"journal": flag(lw, "checked", JOURNAL_ON), "path": text(lw, JOURNAL_PATH),
            "syslog": flag(lw, "checked", SYSLOG_ON), "server": text(lw, SERVER),
            "port": text(lw, PORT), "tcp": flag(lw, "checked", TCP),
            "eventlog": flag(lw, "checked", EVENT_LOG_ON)}


def fill(lw, **values):
    for name, control in (("journal", JOURNAL_ON), ("syslog", SYSLOG_ON),
                          ("eventlog", EVENT_LOG_ON)):
        if name in values:
            assert lw.ctl_ok("check", CAPTION, control, int(values[name]))
    if "tcp" in values:
        assert lw.ctl_ok("check", CAPTION, TCP if values["tcp"] else UDP, 1)
        assert lw.ctl_ok("check", CAPTION, UDP if values["tcp"] else TCP, 0)
    for name, control in (("path", JOURNAL_PATH), ("server", SERVER), ("port", PORT)):
        if name in values:
            assert lw.ctl_ok("settext", CAPTION, control, values[name])


def press_ok(lw):
    lw.answer(CAPTION, OK)
    assert lw.ctl_ok("waitgone", CAPTION, 20), "the dialog stayed: %r" % lw.boxes()


DEFAULTS = {"journal": True, "path": DEFAULT_JOURNAL, "syslog": False, "server": "",
            "port": "514", "tcp": False, "eventlog": False}


def test_ok_stores_the_choices_and_the_dialog_shows_them_again(lw):
    lw.serve([], quiet=1)
    open_dialog(lw)
    assert state(lw) == DEFAULTS
    # Syslog's fields wait for its box; the journal's follow theirs.
    assert not flag(lw, "enabled", SERVER) and not flag(lw, "enabled", TCP)
    assert flag(lw, "enabled", JOURNAL_PATH) and flag(lw, "enabled", BROWSE)
    journal = lw.winpath(os.path.join(lw.tmp, "journal.jsonl"))
    fill(lw, path=journal, syslog=1, server="localhost", port="6514", tcp=1, eventlog=1)
    assert flag(lw, "enabled", SERVER)
    press_ok(lw)
    assert stored(lw) == {"JournalPath": ("REG_SZ", journal),
                          "SyslogServer": ("REG_SZ", "localhost"),
                          "SyslogPort": ("REG_DWORD", 6514),
                          "SyslogTransport": ("REG_SZ", "tcp"), "EventLog": ("REG_DWORD", 1)}

    # Cancel keeps what is stored, whatever was changed in the dialog.
    open_dialog(lw)
    assert state(lw) == {"journal": True, "path": journal, "syslog": True, "server": "localhost",
                         "port": "6514", "tcp": True, "eventlog": True}
    before = stored(lw)
    fill(lw, journal=0, syslog=0, eventlog=0)
    lw.answer(CAPTION, CANCEL)
    assert lw.ctl_ok("waitgone", CAPTION, 20)
    assert stored(lw) == before

    # Everything off: an empty path and no server; the collector's port and
    # transport are kept for the next time.
    open_dialog(lw)
    fill(lw, journal=0, syslog=0, eventlog=0)
    assert not flag(lw, "enabled", JOURNAL_PATH) and not flag(lw, "enabled", BROWSE)
    press_ok(lw)
    assert stored(lw) == {"JournalPath": ("REG_SZ", ""), "SyslogServer": ("REG_SZ", ""),
                          "SyslogPort": ("REG_DWORD", 6514),
                          "SyslogTransport": ("REG_SZ", "tcp"), "EventLog": ("REG_DWORD", 0)}

    # Switched off, the journal offers its default place; taken, that is
    # stored as no path at all.
    open_dialog(lw)
    assert state(lw)["journal"] is False and state(lw)["path"] == DEFAULT_JOURNAL
    fill(lw, journal=1)
    press_ok(lw)
    assert "JournalPath" not in stored(lw)
    assert lw.boxes() == []


REFUSALS = [
    # (what is typed, the message)
    ({"server": ""}, SERVER_REFUSED),
    ({"server": "logs example"}, SERVER_REFUSED),
    ({"server": "300.1.1.1"}, SERVER_REFUSED),
    ({"server": "10.1"}, SERVER_REFUSED),
    ({"server": "0.0.0.0"}, SERVER_REFUSED),
    ({"server": "-logs.example"}, SERVER_REFUSED),
    ({"server": "a" * 64 + ".example"}, SERVER_REFUSED),
    ({"server": "http://logs.example/"}, SERVER_REFUSED),
    ({"server": "[::1]"}, SERVER_REFUSED),
    ({"server": "2001:db8::10::1"}, SERVER_REFUSED),
    ({"server": "nosuchhost.invalid"}, not_found("nosuchhost.invalid")),
    ({"server": "localhost", "port": "0"}, PORT_REFUSED),
    ({"server": "localhost", "port": "65536"}, PORT_REFUSED),
    ({"server": "localhost", "port": ""}, PORT_REFUSED),
    ({"server": "localhost", "port": "51x"}, PORT_REFUSED),
    ({"path": "events.jsonl"}, JOURNAL_REFUSED),
    ({"path": ""}, JOURNAL_REFUSED),
    ({"path": "C:events.jsonl"}, JOURNAL_REFUSED),
    ({"path": "C:\\" + "j" * 257}, JOURNAL_REFUSED),
]


def test_bad_server_port_or_path_is_refused_and_the_dialog_stays_open(lw):
    lw.serve([], quiet=1)
    before = stored(lw)
    open_dialog(lw)
    fill(lw, syslog=1)
    for values, message in REFUSALS:
        fill(lw, **dict({"server": "localhost", "port": "514", "path": DEFAULT_JOURNAL},
                        **values))
        lw.answer(CAPTION, OK)
        assert lw.answer("Error", OK) == message, values
        lw.wait_for(lambda: [c for c, _ in lw.boxes()] == [CAPTION], 10, "only the dialog")
        assert stored(lw) == before, values

    # The edges that are fine: the last port, an address of either family
    # (no lookup), the longest path, a share.
    for server, path in (("127.0.0.1", "C:\\" + "j" * 256),
                         ("::1", r"\\server\share\events.jsonl")):
        fill(lw, server=server, port="65535", path=path)
        press_ok(lw)
        assert stored(lw)["SyslogServer"] == ("REG_SZ", server)
        assert stored(lw)["JournalPath"] == ("REG_SZ", path)
        assert stored(lw)["SyslogPort"] == ("REG_DWORD", 65535)
        open_dialog(lw)
    assert lw.boxes() == [(CAPTION, "&Rotate at\tMB, &keeping\trotated files\tSer&ver:\t&Port:")]


def test_browse_puts_the_chosen_file_into_the_path(lw):
    lw.serve([], quiet=1)
    open_dialog(lw)
    # Cancelled: the path stays.
    lw.answer(CAPTION, BROWSE)
    assert lw.ctl("waitbox", "Journal File", scaled(20))[0] == 0, lw.boxes()
    lw.answer("Journal File", CANCEL)
    assert lw.ctl_ok("waitgone", "Journal File", 20)
    assert text(lw, JOURNAL_PATH) == DEFAULT_JOURNAL
    # A name without extension gets ".jsonl".
    lw.answer(CAPTION, BROWSE)
    assert lw.ctl("waitbox", "Journal File", scaled(20))[0] == 0, lw.boxes()
    chosen = os.path.join(lw.tmp, "chosen")
    assert lw.ctl_ok("settext", "Journal File", 1148, lw.winpath(chosen))
    lw.answer("Journal File", OK)
    lw.wait_for(lambda: text(lw, JOURNAL_PATH) == lw.winpath(chosen) + ".jsonl", 20,
                "the chosen file in the dialog")
    press_ok(lw)
    assert stored(lw)["JournalPath"] == ("REG_SZ", lw.winpath(chosen) + ".jsonl")


def test_ok_puts_the_outputs_to_work_without_a_restart(lw):
    lw.serve(["FTP"])
    collector = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    collector.bind(("127.0.0.1", 0))
    collector.settimeout(scaled(20))
    try:
        journal = os.path.join(lw.tmp, "moved.jsonl")
        open_dialog(lw)
        fill(lw, path=lw.winpath(journal), syslog=1, server="localhost",
             port=str(collector.getsockname()[1]))
        press_ok(lw)

        with connect(21) as s:
            recv_all(s)
        message = collector.recv(65536)
        assert b"Lurewatch" in message and b"FTP connection from 127.0.0.1" in message
        lw.wait_for(lambda: os.path.exists(journal) and b"FTP connection from 127.0.0.1"
                    in open(journal, "rb").read(), 20, "the event in the new journal")
    finally:
        collector.close()


def retention(lw):
    """The journal's size and files as stored under the product key."""
    return {k: v for k, v in stored(lw).items() if k in ("JournalMaxMB", "JournalFiles")}


def test_the_journals_size_and_files_are_checked_stored_and_fixed_by_policy(lw):
    """The journal's size and rotated files: shown as in force (a policy's
    greyed), refused outside their range, stored only when changed, and the
    running journal rotates at the new size at once."""
    lw.seed({POLICY_KEY: {"JournalFiles": 3}})
    # A journal past a megabyte, well short of the ten it may reach now.
    path = default_journal(lw)
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(b"\n" * (1024 * 1024 + 10))
    lw.serve(["FTP"])
    assert not os.path.exists(path + ".1")
    open_dialog(lw)
    assert (text(lw, JOURNAL_MAX_MB), text(lw, JOURNAL_FILES)) == ("10", "3")
    assert flag(lw, "enabled", JOURNAL_MAX_MB) and not flag(lw, "enabled", JOURNAL_FILES)
    for control, value, message in ((JOURNAL_MAX_MB, "0", SIZE_REFUSED),
                                    (JOURNAL_MAX_MB, "4097", SIZE_REFUSED),
                                    (JOURNAL_MAX_MB, "", SIZE_REFUSED)):
        assert lw.ctl_ok("settext", CAPTION, control, value)
        lw.answer(CAPTION, OK)
        assert lw.answer("Error", OK) == message, value
        lw.wait_for(lambda: [c for c, _ in lw.boxes()] == [CAPTION], 10, "only the dialog")
        assert retention(lw) == {}, value
    assert lw.ctl_ok("settext", CAPTION, JOURNAL_MAX_MB, "10")
    press_ok(lw)
    assert retention(lw) == {}, "the default stays no value"

    open_dialog(lw)
    assert lw.ctl_ok("settext", CAPTION, JOURNAL_FILES, "7")
    lw.answer(CAPTION, OK)
    assert lw.answer("QMR Lurewatch", OK) == (
        "The journal's rotated files is set by policy (HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies"
        "\\Quillmere, Inc.\\Lurewatch 1.0) and cannot be changed here.")
    assert lw.ctl_ok("settext", CAPTION, JOURNAL_FILES, "3")
    assert lw.ctl_ok("settext", CAPTION, JOURNAL_MAX_MB, "1")
    press_ok(lw)
    assert retention(lw) == {"JournalMaxMB": ("REG_DWORD", 1)}
    open_dialog(lw)
    assert (text(lw, JOURNAL_MAX_MB), text(lw, JOURNAL_FILES)) == ("1", "3")
    lw.answer(CAPTION, CANCEL)

    # Past its new size, the journal is rotated with the next record.
    with connect(21) as s:
        recv_all(s)
    lw.wait_for(lambda: os.path.exists(path + ".1"), 20, "a rotation")
    # The rotated file begins with the blank lines put there above.
    with open(path + ".1", "rb") as f:
        rotated = [json.loads(line) for line in f.read().split(b"\n") if line.strip()]
    changes = [r for r in rotated + records(path) if r["kind"] == "setting-change"]
    assert [(r["setting"], r["oldValue"], r["newValue"]) for r in changes] == [
        ("JournalMaxMB", "10", "1")], changes
