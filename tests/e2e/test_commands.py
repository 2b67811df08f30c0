"""The warnings window's File and Options menus, used on the real program:
each service switched on and off, the tray icon, Run at Startup, Save As
through the real save dialog, Clear, Hide, the keyboard and Exit.

The check marks are not readable from another process under Wine; the unit
tests (tests/unit/test_commands.cpp) check them in the program's own process."""
import ctypes
import errno
import os
import re
import shutil
import subprocess

import pytest

from conftest import (LISTEN_COMMANDS, PORTS, PRODUCT_KEY, RUN_KEY, SERVICES, WARNINGS, connect,
                      hold_tcp_port, listening_ports, Lurewatch, lwinput, recv_all, scaled,
                      start_with_a_line, stored, wait_listening, wait_not_listening)

RUN_KEY_PATH = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Run"


@pytest.mark.parametrize("name", SERVICES)
def test_listen_for_switches_the_service(lw, name):
    udp = name == "Back Orifice"
    port = PORTS[name]
    lw.serve([])
    assert port not in listening_ports(udp)

    assert lw.ctl_ok("cmd", LISTEN_COMMANDS[name])
    lw.wait_event("^enabled listening for %s$" % re.escape(name))
    wait_listening(port, udp)
    lw.wait_for(lambda: stored(lw, name) == ("REG_DWORD", 1), 10, "%s stored as 1" % name)

    assert lw.ctl_ok("cmd", LISTEN_COMMANDS[name])
    wait_not_listening(port, udp)
    lw.wait_for(lambda: stored(lw, name) == ("REG_DWORD", 0), 10, "%s stored as 0" % name)
    change = 'setting %s changed from "%d" to "%d" (Options menu)'
    expected = ["enabled listening for " + name, change % (name, 0, 1),
                "disabled listening for " + name, change % (name, 1, 0)]
    if not udp:
        # The listener's own thread says it stopped once the command has closed
        # its socket, so that line may come before or after the command's own.
        expected.append("stopped listening for " + name)
    events = lw.wait_events(len(expected))
    assert events[:2] == expected[:2] and sorted(events[2:]) == sorted(expected[2:]), events
    # No other service was touched.
    others = {n: v for n, v in (lw.reg_query(PRODUCT_KEY) or {}).items() if n in SERVICES}
    assert others == {n: ("REG_DWORD", 0) for n in SERVICES}
    assert lw.tray_state() == "up"


def test_tray_returns_to_normal_once_nothing_is_down(lw):
    smtp = hold_tcp_port(25)
    try:
        lw.serve(["FTP", "SMTP"], wait=False)
        lw.answer("Error", 1)  # the bind failure
        lw.wait_event("^unable to listen for SMTP$")
        lw.wait_for(lambda: lw.tray_state() == "down", 10, "the down icon")

        # Run at Startup and Fake Replies never touch the icon.
        assert lw.ctl_ok("cmd", 40019)
        lw.wait_for(lambda: "QMRLW" in (lw.reg_query(RUN_KEY) or {}), 10, "the Run value")
        assert lw.ctl_ok("cmd", 40010)
        lw.wait_for(lambda: stored(lw, "quiet") == ("REG_DWORD", 1), 10, "quiet stored as 1")
        assert lw.tray_state() == "down"

        # FTP off and on again: SMTP is still down, so is the icon.
        for state in ("disabled", "enabled"):
            assert lw.ctl_ok("cmd", 40015)
            lw.wait_event("^%s listening for FTP$" % state)
        wait_listening(21)
        lw.wait_event("^stopped listening for FTP$")
        assert lw.tray_state() == "down"

        # Switching the down service off leaves nothing down.
        assert lw.ctl_ok("cmd", 40017)
        lw.wait_event("^disabled listening for SMTP$")
        lw.wait_for(lambda: lw.tray_state() == "up", 10, "the normal icon")
        assert stored(lw, "SMTP") == ("REG_DWORD", 0)

        # Switching it on while the port is still held: the box, stored as 0,
        # and not counted as down.
        assert lw.ctl_ok("cmd", 40017)
        assert "listens on port 25" in lw.answer("Error", 1)
        lw.wait_for(lambda: lw.boxes() == [], 10, "the box to close")
        assert lw.tray_state() == "up"
        assert stored(lw, "SMTP") == ("REG_DWORD", 0)
        # Once the port is free the switch works.
        smtp.close()
        assert lw.ctl_ok("cmd", 40017)
        lw.wait_event("^enabled listening for SMTP$")
        wait_listening(25)
        with connect(25) as s:
            recv_all(s)  # Fake Replies is off by now: no banner, a reset
        lw.wait_event("^SMTP connection from 127.0.0.1$")
        assert lw.tray_state() == "up"
    finally:
        smtp.close()


def test_run_at_startup_writes_and_deletes_the_value(lw):
    # Installed elsewhere, started with the log-on entry present.
    lw.install(services=[], quiet=0, run_value='"C:\\qmrlw.exe"')
    lw.start()
    own = '"%s"' % lw.winpath(lw.exe)

    def run_value():
        return (lw.reg_query(RUN_KEY) or {}).get("QMRLW")

    assert lw.ctl_ok("cmd", 40019)
    lw.wait_for(lambda: run_value() is None, 10, "the Run value to go")
    # On again: the running program's own path, quoted.
    assert lw.ctl_ok("cmd", 40019)
    lw.wait_for(lambda: run_value() is not None, 10, "the Run value")
    assert run_value()[0] == "REG_SZ"
    assert run_value()[1].lower() == own.lower()

    # Removed behind the program's back: turning it off says why.
    assert lw.wine("reg", "delete", RUN_KEY, "/v", "QMRLW", "/f").returncode == 0
    assert lw.ctl_ok("cmd", 40019)
    assert lw.answer("Error", 1) == ("Can't delete registry value: %s\\QMRLW: File not found.\r\n"
                                     % RUN_KEY_PATH)
    # The switch went off all the same: the next one turns it on.
    assert lw.ctl_ok("cmd", 40019)
    lw.wait_for(lambda: run_value() is not None, 10, "the Run value")
    assert lw.boxes() == []
    assert lw.events() == []


def save_dialog(lw, name):
    """Choose File, Save As and type the name into the real save dialog: a
    Linux path, or a Windows one (with its drive letter) as it stands."""
    assert lw.ctl_ok("cmd", 40009)
    code, _ = lw.ctl("waitbox", "Save As", scaled(20))
    assert code == 0, "no save dialog; boxes: %r" % lw.boxes()
    assert lw.ctl_ok("settext", "Save As", 1148, lw.winpath(name) if name.startswith("/") else name)
    lw.answer("Save As", 1)


def expected_file(lines):
    return b"".join(line.encode("cp1252") + b"\r\n" for line in lines)


def test_save_as_writes_the_lines_of_the_list(lw):
    lw.serve(["FTP", "HTTP"])
    for _ in range(2):
        with connect(21) as s:
            recv_all(s)
    # A request line of control bytes, each shown as \xNN: an event line cut
    # at the longest the list holds.
    with connect(80) as s:
        s.sendall(b"\x01" * 200 + b"\r\n")
        recv_all(s)
    lines = lw.wait_for(lambda: (lambda l: l if len(l) == 3 else None)(lw.lines()), 20)
    assert len(lines[2]) == 511

    base = os.path.join(lw.tmp, "events")
    save_dialog(lw, base)  # no extension typed: the dialog adds "txt"
    saved = base + ".txt"
    lw.wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 20, "the file")
    with open(saved, "rb") as f:
        assert f.read() == expected_file(lines)
    assert not os.path.exists(base)

    # The same name again, with a fourth line listed and the file grown
    # meanwhile: the dialog asks, and the file is replaced whole.
    with open(saved, "ab") as f:
        f.write(b"#" * 5000)
    with connect(21) as s:
        recv_all(s)
    lines = lw.wait_for(lambda: (lambda l: l if len(l) == 4 else None)(lw.lines()), 20)
    save_dialog(lw, saved)
    assert "already exists" in lw.answer("Error", 6)  # Yes
    lw.wait_for(lambda: os.path.getsize(saved) == len(expected_file(lines)), 20, "the new file")
    with open(saved, "rb") as f:
        assert f.read() == expected_file(lines)
    assert lw.ctl_ok("waitgone", "Save As", 10)
    assert lw.boxes() == []


def test_save_as_refusals(lw):
    lw.serve(["FTP"])
    # Nothing listed: a box instead of the dialog.
    assert lw.ctl_ok("cmd", 40009)
    assert lw.answer("Error", 1) == "No data to save"
    lw.wait_for(lambda: lw.boxes() == [], 10, "the box to close")
    assert lw.ctl("waitbox", "Save As", scaled(1))[0] == 2

    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)
    assert lw.ctl_ok("cmd", 40009)
    assert lw.ctl("waitbox", "Save As", scaled(20))[0] == 0
    lw.answer("Save As", 2)  # Cancel
    assert lw.answer("Error", 1) == "No data saved"
    lw.wait_for(lambda: lw.boxes() == [], 10, "the box to close")


CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
PAGE = 4096
_own_mounts = False


def _enter_private_mounts():
    """From here on this worker's mounts are its own (and those of the Wine
    processes it starts); nothing mounted here is seen outside it."""
    global _own_mounts
    if _own_mounts:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0 or libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE,
                                                     None) != 0:
        raise RuntimeError("cannot make a private mount namespace: errno %d" % ctypes.get_errno())
    _own_mounts = True


@pytest.fixture
def lw_small_drive(display, tmp_path):
    """A Lurewatch whose prefix has a drive S: on a volume of 64 KiB."""
    _enter_private_mounts()
    volume = os.path.join(str(tmp_path), "volume")
    os.mkdir(volume)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "lurewatch-small", volume],
                   check=True)
    try:
        # Made after the mount, so that its wineserver, which opens the
        # program's files, sees the volume.
        instance = Lurewatch(display, tmp_path)
        try:
            os.symlink(volume, os.path.join(instance.prefix, "dosdevices", "s:"))
            yield instance, volume
        finally:
            instance.stop()
            shutil.rmtree(instance.prefix, ignore_errors=True)
    finally:
        subprocess.run(["umount", volume], check=True)


def fill_leaving_one_page(volume):
    """Fill the volume but for one page; returns the filling file."""
    room = os.path.join(volume, "room")
    with open(room, "wb") as f:
        f.write(b"r" * PAGE)
    filler = os.path.join(volume, "filler")
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"f" * PAGE)
        except OSError as e:
            assert e.errno == errno.ENOSPC
    os.remove(room)
    return filler


def test_save_as_onto_a_volume_that_fills_up(lw_small_drive):
    lw, volume = lw_small_drive
    lw.serve(["HTTP"])
    for _ in range(10):
        with connect(80) as s:
            s.sendall(b"\x01" * 200 + b"\r\n")  # one event line of 511 characters
            recv_all(s)
    lines = lw.wait_for(lambda: (lambda l: l if len(l) == 10 else None)(lw.lines()), 30)
    whole = expected_file(lines)
    assert len(whole) > PAGE
    filler = fill_leaving_one_page(volume)

    # The first page goes in, then the volume is full: one box, and no more
    # lines are tried.
    save_dialog(lw, "S:\\events.txt")
    assert lw.answer("Error", 1) == "Can't write file S:\\events.txt: Disk full.\r\n"
    lw.wait_for(lambda: lw.boxes() == [], 10, "the box to close")
    saved = os.path.join(volume, "events.txt")
    assert 0 < os.path.getsize(saved) < len(whole)

    # The file was closed: with room again it is saved over, whole.
    os.remove(filler)
    save_dialog(lw, "S:\\events.txt")
    assert "already exists" in lw.answer("Error", 6)  # Yes
    lw.wait_for(lambda: os.path.getsize(saved) == len(whole), 20, "the whole file")
    with open(saved, "rb") as f:
        assert f.read() == whole
    assert lw.ctl_ok("waitgone", "Save As", 10)
    assert lw.boxes() == []


def test_clear_hide_keys_and_exit(lw):
    start_with_a_line(lw)
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(2)

    assert lw.ctl_ok("cmd", 1002)
    lw.wait_for(lambda: lw.lines() == [], 10, "the list to clear")
    with connect(21) as s:
        recv_all(s)
    assert lw.wait_events(1) == ["FTP connection from 127.0.0.1"]

    # A double click on the list, Enter and Esc do nothing; Alt+F, C (File,
    # Clear) from the keyboard shows that the keys before it were taken.
    lwinput(lw, "click", WARNINGS, 1000, "double")
    lwinput(lw, "key", WARNINGS, 0x0D, 0x1B, "alt+0x46", 0x43)
    lw.wait_for(lambda: lw.lines() == [], 10, "Clear from the keyboard")
    assert lw.ctl("visible")[1] == "1\n"

    # Hide keeps the lines; the next event shows the window again.
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)
    assert lw.ctl_ok("cmd", 40011)
    lw.wait_for(lambda: lw.ctl("visible")[1] == "0\n", 10, "the window to hide")
    assert len(lw.lines()) == 1
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(2)
    lw.wait_for(lambda: lw.ctl("visible")[1] == "1\n", 10, "the window to come back")

    # Exit asks; No keeps it running, Yes ends it.
    assert lw.ctl_ok("cmd", 40012)
    lw.answer("Warning", 7)
    lw.wait_for(lambda: lw.boxes() == [], 10, "the box to close")
    assert lw.proc.poll() is None
    assert lw.ctl_ok("cmd", 40012)
    assert lw.answer("Warning", 6).startswith("This will stop Lurewatch")
    assert lw.proc.wait(scaled(30)) == 0
    assert 21 not in listening_ports()
