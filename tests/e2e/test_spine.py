"""The monitor as a user and an intruder meet it: start-up, the
service-unavailable decoys, listener failures and leaving the program."""
import re
import socket
import subprocess

import pytest

from conftest import (PRODUCT_KEY, STAMP, UNINSTALL_KEY, connect, hold_tcp_port, listening_ports,
                      recv_all, scaled, wait_listening)

BANNER = b"503 Service Unavailable\r\n\r\n\x00"
UNAVAILABLE = {"FTP": 21, "SMTP": 25, "POP3": 110, "IMAP2": 143}


@pytest.mark.parametrize("quiet", [0, 1], ids=["fake-replies-on", "fake-replies-off"])
def test_unavailable_services_log_and_answer(lw, quiet):
    lw.serve(list(UNAVAILABLE), quiet=quiet)
    assert lw.ctl("visible")[1].strip() == "0", "no event yet: the window stays hidden"
    for name, port in UNAVAILABLE.items():
        with connect(port) as s:
            if quiet:
                # Nothing is sent; the close is a reset.
                s.settimeout(scaled(15))
                with pytest.raises(ConnectionResetError):
                    s.recv(100)
            else:
                assert recv_all(s) == BANNER
    events = lw.wait_events(4)
    assert events == ["%s connection from 127.0.0.1" % name for name in UNAVAILABLE]
    for line in lw.lines():
        assert re.match("^%s    " % STAMP, line)
    assert lw.ctl("visible")[1].strip() == "1", "the first event raises the window"


def test_port_held_by_another_program(lw):
    holder = hold_tcp_port(25)
    try:
        lw.serve(["FTP", "SMTP"], wait=False)
        text = lw.answer("Error", 1)
        assert text == ("Can't bind socket, if you are running a server that\r\nlistens on port 25, "
                        "you should disable SMTP listening\r\nin the Lurewatch options menu.")
        events = lw.wait_events(1)
        assert events == ["unable to listen for SMTP"]
        assert lw.wait_for(lambda: lw.tray_state() == "down", 10, "the down icon")
        # The rest of the monitor goes on.
        wait_listening(21)
        with connect(21) as s:
            assert recv_all(s) == BANNER
        assert lw.wait_events(2)[1] == "connection from 127.0.0.1".join(["FTP ", ""])
    finally:
        holder.close()


def test_every_service_failing_still_starts(lw):
    holders = []
    for port in (21, 110):
        holders.append(hold_tcp_port(port))
    try:
        lw.serve(["FTP", "POP3"], wait=False)
        lw.answer("Error", 1)
        lw.answer("Error", 1)
        lines = lw.wait_for(lambda: (lambda l: l if len(l) == 2 else None)(lw.lines()), 20)
        stamps = [line[:19] for line in lines]
        assert stamps[0] == stamps[1], "both carry the start-up time"
        assert [line[23:] for line in lines] == ["unable to listen for FTP",
                                                 "unable to listen for POP3"]
        assert lw.tray_state() == "down"
    finally:
        for h in holders:
            h.close()


def test_exit_from_tray_menu(lw):
    lw.serve(["FTP"])
    assert lw.tray_state() == "up"
    # No keeps it running.
    assert lw.ctl_ok("tray", 40002)
    assert lw.answer("Warning", 7) == ("This will stop Lurewatch from listening to the network "
                                       "until you manually restart it.\nAre you sure?")
    lw.wait_for(lambda: not lw.boxes(), 10, "the box to close")
    assert lw.proc.poll() is None
    assert lw.exit_via_tray() == 0
    assert 21 not in listening_ports()


def test_closing_the_message_window_ends_it(lw):
    lw.serve(["SMTP"])
    # A second copy finds the running one by its window class.
    assert lw.ctl("running")[1].strip() == "1"
    assert lw.ctl_ok("close")
    assert lw.proc.wait(scaled(30)) == 0


def test_fake_replies_from_tray_menu(lw):
    lw.serve(["FTP"], quiet=1)
    assert lw.ctl_ok("tray", 40003)
    lw.wait_for(lambda: lw.reg_query(PRODUCT_KEY)["quiet"] == ("REG_DWORD", 0), 10,
                "quiet stored as 0")
    with connect(21) as s:
        assert recv_all(s) == BANNER
    assert lw.ctl_ok("cmd", 40010)
    lw.wait_for(lambda: lw.reg_query(PRODUCT_KEY)["quiet"] == ("REG_DWORD", 1), 10,
                "quiet stored as 1")
    with connect(21) as s:
        s.settimeout(scaled(15))
        with pytest.raises(ConnectionResetError):
            s.recv(100)
    assert lw.wait_events(4) == ['setting quiet changed from "1" to "0" (Options menu)',
                                 "FTP connection from 127.0.0.1",
                                 'setting quiet changed from "0" to "1" (Options menu)',
                                 "FTP connection from 127.0.0.1"]


def test_settings_of_wrong_type_or_odd_value(lw):
    # "FTP" as a text reads as off, SMTP = 2 counts as on.
    lw.seed({PRODUCT_KEY: {"quiet": 0, "FTP": "1", "SMTP": 2},
             UNINSTALL_KEY: {"DisplayName": "Lurewatch 1.0"}})
    lw.start()
    wait_listening(25)
    assert 21 not in listening_ports()


def test_missing_settings_key_ends_start_up(lw):
    # Installed (the uninstall entry is there) but the settings key was deleted by hand.
    lw.seed({UNINSTALL_KEY: {"DisplayName": "Lurewatch 1.0"}})
    proc = lw.start(wait=False)
    assert lw.answer("QMR Lurewatch", 1) == (
        "Can't open registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillmere, Inc.\\"
        "Lurewatch 1.0: Access Denied")
    assert proc.wait(scaled(30)) == 1


def test_real_clients_meet_the_banner(lw):
    lw.serve(list(UNAVAILABLE))
    urls = ["ftp://127.0.0.1/", "smtp://127.0.0.1/", "pop3://127.0.0.1/", "imap://127.0.0.1/"]
    for url in urls:
        r = subprocess.run(["curl", "-sS", "--max-time", "20", url], capture_output=True)
        assert r.returncode != 0
        assert b"Weird server reply" in r.stderr or b"nexpected" in r.stderr or \
            b"response" in r.stderr, r.stderr
    events = lw.wait_events(4)
    assert events == ["%s connection from 127.0.0.1" % n for n in UNAVAILABLE]


def test_nmap_connect_scan(lw):
    """nmap resets each connection as soon as it is made. Taken before the reset,
    a connection is logged once; reset before it is taken, it leaves no peer
    to name but is logged once as a reset, and must not switch the listener
    off either."""
    lw.serve(list(UNAVAILABLE))
    r = subprocess.run(["nmap", "-sT", "-Pn", "-n", "-p", "21,25,110,143", "127.0.0.1"],
                       capture_output=True, timeout=scaled(120))
    out = r.stdout.decode()
    for port in UNAVAILABLE.values():
        assert re.search(r"^%d/tcp\s+open" % port, out, re.M), out
    for port in UNAVAILABLE.values():
        with connect(port) as s:
            assert recv_all(s) == BANNER
    lw.wait_events(8)
    assert not lw.boxes()
    events = lw.events()
    knocks = {name: events.count("%s connection from 127.0.0.1" % name) +
              events.count("%s connection reset by its peer before it was served" % name)
              for name in UNAVAILABLE}
    # The scan's connection and ours, each once.
    assert knocks == {name: 2 for name in UNAVAILABLE}, events
    assert len(events) == sum(knocks.values()), events


def test_back_orifice_port_held(lw):
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 31337))
    try:
        lw.serve(["Back Orifice", "FTP"], wait=False)
        assert lw.answer("QMR Lurewatch", 1) == (
            "Can't bind socket.  This machine may already beinfected with Back Orifice.")
        assert lw.wait_events(1) == ["unable to listen for Back Orifice"]
        assert lw.tray_state() == "down"
        wait_listening(21)
    finally:
        holder.close()
