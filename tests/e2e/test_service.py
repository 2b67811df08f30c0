"""The program as the Windows service "Lurewatch", started by Wine's own
service manager with nobody's tray running: it records connections in the
journal by itself, a copy started at the desktop afterwards is its viewer
(the events so far, then each new one, the icon, surviving a restart of the
service), and a stop from the manager writes the stop record. Every value
that changes in force is a setting-change event naming where it came from."""
import os
import re
import select
import subprocess

from conftest import (CAPTION, EVENT_LOG_ON, EXE, LISTEN_COMMANDS, LWCTL, OK, PRODUCT_KEY,
                      connect, hold_tcp_port, open_dialog, recv_all, records, reports, scaled,
                      start_traced, wait_listening, wait_records)

POLICY_KEY = r"HKLM\SOFTWARE\Policies\Quillmere, Inc.\Lurewatch 1.0"
TRAY_EXIT = 40002
SETTING_CHANGE_ID, WARNING = 26, 2
PIPE = r"\\.\pipe\QMR Lurewatch"
CONNECTION = "FTP connection from 127.0.0.1"


def journal_path(lw):
    return os.path.join(lw.tmp, "service.jsonl")


def sc(lw, *args):
    r = lw.wine("sc", *args)
    return r.returncode, r.stdout.decode("latin-1")


def register(lw):
    """The service as the installer registers it, through Wine's sc.exe."""
    code, out = sc(lw, "create", "Lurewatch", "binpath=", '"%s" -service' % lw.winpath(EXE),
                   "start=", "auto", "obj=", "NT AUTHORITY\\LocalService")
    assert code == 0, out


def state(lw):
    code, out = sc(lw, "query", "Lurewatch")
    m = re.search(r"STATE\s+:\s+\d+\s+(\w+)", out)
    return m.group(1) if m else out


def net(lw, verb):
    r = lw.wine("net", verb, "Lurewatch", timeout=30)
    assert r.returncode == 0, r.stdout + r.stderr


def kinds(lw, kind):
    return [r for r in records(journal_path(lw), own=True) if r["kind"] == kind]


def ftp_connection():
    with connect(21) as s:
        recv_all(s)


def service_with_ftp(lw, values=None):
    lw.install(services=["FTP"])
    lw.seed({PRODUCT_KEY: dict(values or {}, JournalPath=lw.winpath(journal_path(lw)))})
    register(lw)
    net(lw, "start")
    assert state(lw) == "RUNNING"
    wait_listening(21)


def test_service_records_alone_and_its_viewer_shows_past_and_live_events(lw):
    service_with_ftp(lw)
    # Who may open the viewers' pipe: the service's own account makes its
    # instances; SYSTEM, Administrators and the interactive users read.
    code, rights = lw.ctl("piperights", PIPE)
    assert code == 0
    # (Windows maps the generic rights to the pipe's own; Wine keeps them.)
    assert re.fullmatch(r"D:P\(A;;[GF]A;;;S-1-5-[-0-9]+\)\(A;;[GF]R;;;SY\)\(A;;[GF]R;;;BA\)"
                        r"\(A;;[GF]R;;;IU\)\n", rights), rights
    # Nobody's desktop: no warnings window, no box, yet the journal has it.
    assert lw.ctl("count")[0] != 0 and lw.boxes() == []
    ftp_connection()
    wait_records(lw, journal_path(lw), 1)
    assert [r["line"].split("    ", 1)[1] for r in records(journal_path(lw))] == [CONNECTION]

    # The copy started at the desktop shows what the service saw, then
    # what it sees, and writes no records of its own.
    lw.start()
    lw.wait_event("^%s$" % CONNECTION)
    lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon")
    ftp_connection()
    lw.wait_for(lambda: lw.events().count(CONNECTION) == 2, 10, "the live line")
    assert [r["line"] for r in records(journal_path(lw))] == lw.lines()
    assert len(kinds(lw, "start")) == 1

    # A stop from the manager: the stop record, the viewer stays and shows
    # the icon down until the service is back, then says so once.
    net(lw, "stop")
    assert state(lw) == "STOPPED"
    assert len(kinds(lw, "stop")) == 1
    lw.wait_for(lambda: lw.tray_state() == "down", 10, "the down icon")
    assert lw.proc.poll() is None
    net(lw, "start")
    lw.wait_event("^connected to the Lurewatch service again$")
    lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon again")
    assert lw.events().count(CONNECTION) == 2
    ftp_connection()
    lw.wait_for(lambda: lw.events().count(CONNECTION) == 3, 10, "a line of the new run")

    # Exit closes the viewer, with nothing to confirm; the service goes on.
    assert lw.ctl_ok("tray", TRAY_EXIT)
    assert lw.proc.wait(scaled(10)) == 0
    assert state(lw) == "RUNNING"
    ftp_connection()
    wait_records(lw, journal_path(lw), 4)


def test_the_viewers_icon_is_down_while_a_listener_of_the_service_is(lw):
    held = hold_tcp_port(21)
    try:
        lw.install(services=["FTP", "HTTP"])
        lw.seed({PRODUCT_KEY: {"JournalPath": lw.winpath(journal_path(lw))}})
        register(lw)
        net(lw, "start")
        wait_listening(80)
        # No box waits for a person in the service: the Application log and
        # the list have the failure.
        lw.start()
        lw.wait_event("^unable to listen for FTP$")
        lw.wait_for(lambda: lw.tray_state() == "down", 10, "the down icon")
        assert lw.boxes() == []
        # Only a service switch ends the down state, in the service as at
        # the desktop.
        reg_add(lw, PRODUCT_KEY, "FTP", 0)
        lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon")
        # A listener that fails while the viewer watches: its box comes to
        # the viewer, as it would at the desktop.
        smtp = hold_tcp_port(25)
        try:
            reg_add(lw, PRODUCT_KEY, "SMTP", 1)
            text = lw.answer("Error", OK)
        finally:
            smtp.close()
        assert text.endswith("listens on port 25, you should disable SMTP listening\r\n"
                             "in the Lurewatch options menu."), text
        assert not any(e.startswith("Can't bind") for e in lw.events()), "a box is no line"
    finally:
        held.close()


def setting_changes(lw, path):
    return [(r["setting"], r["oldValue"], r["newValue"], r["source"])
            for r in records(path) if r["kind"] == "setting-change"]


def reg_add(lw, key, name, value):
    kind, data = ("REG_DWORD", str(value)) if isinstance(value, int) else ("REG_SZ", value)
    r = lw.wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")
    assert r.returncode == 0, r.stderr


def test_setting_changes_from_the_registry_and_the_policy_reach_the_viewer(lw, collector):
    collector.start()
    service_with_ftp(lw, {"SyslogServer": "127.0.0.1"})
    lw.start()
    lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon")
    cases = [
        (PRODUCT_KEY, "Persona", "windows", ("Persona", "classic", "windows", "product key")),
        (POLICY_KEY, "FTP", 0, ("FTP", "1", "0", "Policies key")),
        (PRODUCT_KEY, "EventLog", 1, ("EventLog", "0", "1", "product key")),
    ]
    expected = []
    for key, name, value, change in cases:
        reg_add(lw, key, name, value)
        expected.append(change)
        lw.wait_for(lambda: setting_changes(lw, journal_path(lw)) == expected, 10,
                    "%r (have %r)" % (change, setting_changes(lw, journal_path(lw))))
        lw.wait_event('^setting %s changed from "%s" to "%s" \\(%s\\)$' % tuple(
            re.escape(part) for part in change))
    # Warnings at the collector, like every other attempt on the sensor.
    sent = lw.wait_for(lambda: (lambda m: m if len(m) == 3 else None)(
        [m for m in collector.messages() if m["msgid"] == "setting-change"]), 20,
        "three setting-change messages")
    assert [m["pri"] & 7 for m in sent] == [4, 4, 4]
    # The viewer's Options menu follows the service, greyed where the policy
    # fixes a value, and refuses a change as the desktop program does.
    assert [lw.ctl(verb, LISTEN_COMMANDS["FTP"]) for verb in ("menustate", "menugrayed")] == \
        [(0, "0\n"), (0, "1\n")]
    assert lw.ctl_ok("cmd", LISTEN_COMMANDS["FTP"])
    assert lw.answer("QMR Lurewatch", OK).startswith("FTP is set by policy")
    # A viewer's menu command is stored; the service applies and reports it.
    assert lw.ctl_ok("cmd", LISTEN_COMMANDS["HTTP"])
    wait_listening(80)
    lw.wait_for(lambda: ("HTTP", "0", "1", "product key") in setting_changes(
        lw, journal_path(lw)), 10, "the HTTP change")


def test_a_menu_command_of_the_desktop_program_is_a_setting_change(lw):
    lw.install(services=[])
    lw.seed({PRODUCT_KEY: {"JournalPath": lw.winpath(journal_path(lw)), "EventLog": 1}})
    trace = start_traced(lw)
    lw.wait_for(lambda: lw.ctl_ok("count"), 30, "the warnings window")
    assert lw.ctl_ok("cmd", LISTEN_COMMANDS["FTP"])
    wait_listening(21)
    lw.wait_event('^setting FTP changed from "0" to "1" \\(Options menu\\)$')
    lw.wait_for(lambda: setting_changes(lw, journal_path(lw)) ==
                [("FTP", "0", "1", "Options menu")], 10, "the record")
    # In the Application log: a warning with its own id, the fields as the
    # tenth insertion string.
    change = lw.wait_for(lambda: [r for r in reports(trace)[0] if r[1] == SETTING_CHANGE_ID],
                         10, "the Event Log report")
    assert [(kind, strings[9]) for kind, _, strings in change] == [
        (WARNING, "setting: FTP, oldValue: 0, newValue: 1, source: Options menu")]
    # The registry watch that follows the command's own write adds nothing.
    reg_add(lw, PRODUCT_KEY, "quiet", 0)
    lw.wait_event('^setting quiet changed from "1" to "0" \\(product key\\)$')
    assert len(setting_changes(lw, journal_path(lw))) == 2
    # The Event Outputs dialog is part of the Options menu.
    open_dialog(lw)
    assert lw.ctl_ok("check", CAPTION, EVENT_LOG_ON, 0)
    lw.answer(CAPTION, OK)
    lw.wait_for(lambda: setting_changes(lw, journal_path(lw))[2:] ==
                [("EventLog", "1", "0", "Options menu")], 10, "the dialog's change")


def test_a_journal_path_users_may_set_is_not_followed_by_the_service(lw):
    # The silent installation lets the users at the desktop set the
    # settings' values; the service writes with its own account's rights.
    r = lw.wine(EXE, "-install", "-service", "-services", "FTP", timeout=120)
    assert r.returncode == 0, r.stderr
    assert state(lw) == "RUNNING"
    # Wine gives its services C:\users\Public as %ProgramData%.
    journal = r"C:\users\Public\QMR\Lurewatch\events.jsonl"
    kept = os.path.join(lw.prefix, "drive_c", "users", "Public", "QMR", "Lurewatch",
                        "events.jsonl")
    wait_records(lw, kept, 1, own=True)
    elsewhere = os.path.join(lw.tmp, "elsewhere.jsonl")
    reg_add(lw, PRODUCT_KEY, "JournalPath", lw.winpath(elsewhere))
    refusal = ("the journal stays at %s: Lurewatch runs as a service, and the journal path set "
               "for it may have been chosen by a user signed in at the computer" % journal)
    lw.wait_for(lambda: any(r["line"].endswith("    " + refusal) for r in records(kept)), 10,
                "the refusal in the journal at its own place")
    ftp_connection()
    lw.wait_for(lambda: any(r["line"].endswith(CONNECTION) for r in records(kept)), 10,
                "the connection there too")
    assert not os.path.exists(elsewhere)
    # The journal in force did not change: no setting-change says it did.
    assert setting_changes(lw, kept) == []
    net(lw, "stop")


def said(proc, seconds=20):
    """The next line a helper process prints, within seconds."""
    ready, _, _ = select.select([proc.stdout], [], [], scaled(seconds))
    assert ready, "no line from the helper in %s s" % seconds
    return proc.stdout.readline()


def test_the_viewer_reads_no_pipe_but_the_services(lw):
    """Anyone may make the viewers' pipe while the service is stopped; the
    viewer reads a pipe only when the service's own process serves it."""
    lw.install(services=["FTP"])
    lw.seed({PRODUCT_KEY: {"JournalPath": lw.winpath(journal_path(lw))}})
    register(lw)
    impostor = subprocess.Popen(["wine", LWCTL, "pipeserve", PIPE, CONNECTION], env=lw.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
    try:
        assert said(impostor) == b"serving\n"
        lw.start()
        # Three connections of the viewer's, each refused before a byte.
        for _ in range(3):
            assert said(impostor) == b"served\n"
        lw.wait_event("^the pipe .*QMR Lurewatch is not the Lurewatch service's: it is not read$")
        assert CONNECTION not in lw.events()
        assert len(lw.events()) == 1
        assert lw.tray_state() == "down"
    finally:
        impostor.kill()
        impostor.wait()
    # The service's own pipe is read as ever.
    net(lw, "start")
    wait_listening(21)
    lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon")
    ftp_connection()
    lw.wait_for(lambda: CONNECTION in lw.events(), 10, "the service's line")
