"""The tray icon over a restless desktop: a shell that lost the icon gets it
back in its state, and switching services costs no GDI or USER objects.

The object counts come from lwctl objects, which loads tests/tools/lwprobe
into the running program and counts, inside it, the GDI handles and the USER
handles (its windows, menus, icons and cursors) that are alive: Wine's
GetGuiResources is a stub that answers 0."""
import re

import pytest

from conftest import connect, hold_tcp_port, recv_all, wait_listening

LISTEN_FTP, LISTEN_SMTP = 40015, 40017


def objects(lw):
    code, text = lw.ctl("objects", timeout=180)
    assert code == 0, "cannot count the program's objects"
    m = re.match(r"gdi=(\d+) user=(\d+)", text)
    return {"gdi": int(m.group(1)), "user": int(m.group(2))}


def switch(lw, command, times):
    """The Options command, each one carried out before the next is sent."""
    assert lw.ctl("send", command, times, timeout=600)[0] == 0


@pytest.mark.parametrize("told", [True, False], ids=["taskbar-created", "not-told"])
def test_icon_the_shell_lost_comes_back_in_its_state(lw, told):
    smtp = hold_tcp_port(25)
    try:
        lw.serve(["FTP", "SMTP"], wait=False)
        lw.answer("Error", 1)  # SMTP's port is held: the icon goes down
        lw.wait_event("^unable to listen for SMTP$")
        lw.wait_for(lambda: lw.tray_state() == "down", 10, "the down icon")

        # The shell forgets the icon, as a restarted Explorer has.
        assert lw.ctl_ok("trayremove")
        lw.wait_for(lambda: lw.tray_state() == "none", 10, "the icon to go")
        if told:
            # Its broadcast brings the icon back as it was: down.
            assert lw.ctl_ok("taskbarcreated")
            lw.wait_for(lambda: lw.tray_state() == "down", 10, "the down icon again")
        # Nothing is down once SMTP is switched off: the icon is changed, or
        # added anew where the shell has no icon to change.
        switch(lw, LISTEN_SMTP, 1)
        lw.wait_event("^disabled listening for SMTP$")
        lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon")
        assert lw.proc.poll() is None
        assert lw.boxes() == []
        # The icon answers as before: its menu's Exit ends the program.
        assert lw.exit_via_tray() == 0
    finally:
        smtp.close()


def test_service_switches_leave_the_object_counts_where_they_were(lw):
    lw.serve(["FTP"])
    # Once the window is up and its list scrolls, what it keeps for drawing
    # has been made.
    switch(lw, LISTEN_FTP, 20)
    lw.wait_events(30)
    before = objects(lw)

    switch(lw, LISTEN_FTP, 1000)
    # Each switch logs a line; each switch-off one more from the listener.
    lw.wait_events(30 + 1500, timeout=60)
    wait_listening(21)
    assert objects(lw) == before
    assert lw.boxes() == []


def test_monitor_outlives_the_shell(lw):
    """With no notification area at all (the shell's process ended, as when
    Explorer crashes), an Options switch cannot change the icon: the program
    says so once in the list and goes on watching, keeping the icon's state
    for when a shell comes back (the test above shows the icon coming back
    in its state when a shell announces itself)."""
    lw.serve(["FTP"])
    assert lw.ctl_ok("shellgone")
    for _ in range(2):  # off and on: two changes of the icon, one line
        switch(lw, LISTEN_FTP, 1)
    wait_listening(21)
    notice = "no notification area: the icon returns with the taskbar"
    lw.wait_event("^%s$" % notice)
    # What a returning shell broadcasts finds none to take the icon: no harm.
    assert lw.ctl_ok("taskbarcreated")
    switch(lw, LISTEN_FTP, 2)
    lw.wait_event("^enabled listening for FTP$")
    assert lw.proc.poll() is None, "the monitor is still running"
    assert lw.boxes() == []
    assert lw.events().count(notice) == 1
    # Still watching: a connection is answered and logged.
    with connect(21) as s:
        assert recv_all(s) == b"503 Service Unavailable\r\n\r\n\x00"
    lw.wait_event("^FTP connection from 127.0.0.1$")
