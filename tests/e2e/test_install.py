"""The first start installs the program through its real dialogs; later
starts are refused, replace the running copy (-r) or run the uninstaller
(-u, found anywhere in the arguments)."""
import os
import re
import socket
import subprocess

import pytest

from conftest import (CANCEL, DEFAULT_FOLDER, EVENT_SOURCE_KEY, EXE, FAKE_MONITOR, FOLDER_EDIT,
                      HANG_SECONDS, LOGON_QUESTION, LWCTL, MAKER_KEY, NO, OK, PRODUCT_KEY, RUN_KEY,
                      START_QUESTION, TIMEOUT_TEXT, UNINSTALL_KEY, YES, answer_box, connect,
                      escaped, folder_text, install_dialog, recv_all, run_installer, scaled,
                      unix_path, wait_listening)

SINGLE_INSTANCE = ("There is already an instance of Lurewatch running\non this machine.  "
                   "Only one instance may be run at a time")
DEFAULT_SETTINGS = {"quiet": ("REG_DWORD", 1), "Back Orifice": ("REG_DWORD", 1),
                    "FTP": ("REG_DWORD", 0), "Telnet": ("REG_DWORD", 0),
                    "SMTP": ("REG_DWORD", 0), "HTTP": ("REG_DWORD", 0)}
# In SDDL: allowed, no inheritance, KEY_QUERY_VALUE | KEY_SET_VALUE, INTERACTIVE.
USERS_MAY_SET_VALUES = "(A;;CCDC;;;IU)"
BROWSE = 1017


def nothing_installed(lw):
    assert lw.reg_query(PRODUCT_KEY) is None
    assert lw.reg_query(UNINSTALL_KEY) is None
    assert lw.reg_query(MAKER_KEY) is None
    assert "QMRLW" not in lw.reg_query(RUN_KEY)


def send_datagram(data=b"not a Back Orifice packet"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(data, ("127.0.0.1", 31337))


def test_first_start_installs_and_starts_monitoring(lw):
    target = DEFAULT_FOLDER + r"\qmrlw.exe"
    run_installer(lw, logon=YES, start=YES)

    with open(unix_path(lw, target), "rb") as copied, open(EXE, "rb") as original:
        assert copied.read() == original.read()
    assert lw.reg_query(RUN_KEY)["QMRLW"] == ("REG_SZ", '"%s"' % target)
    assert lw.reg_query(PRODUCT_KEY) == DEFAULT_SETTINGS
    assert lw.reg_query(UNINSTALL_KEY) == {
        "DisplayName": ("REG_SZ", "Lurewatch 1.0"),
        "UninstallString": ("REG_SZ", '"%s" -u' % target)}
    assert lw.reg_subkeys(MAKER_KEY) == ["Lurewatch 1.0"]

    # The installed copy found a complete installation and monitors Back
    # Orifice, the one service a fresh installation switches on.
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "1", 30, "the installed copy")
    wait_listening(31337, udp=True)
    send_datagram()
    lw.wait_event(r"Back Orifice.*127\.0\.0\.1")
    assert not lw.boxes(), "the installed copy starts without a dialog"
    assert lw.ctl_ok("close")
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "0", 30, "the monitor to end")


def key_aces(lw, key):
    """The ACEs of a key's access list, as SDDL texts."""
    code, text = lw.ctl("keyrights", key[len("HKLM\\"):])
    assert code == 0, "no access list for %s" % key
    assert text.startswith("D:"), text
    return sorted(re.findall(r"\([^)]*\)", text))


def test_installation_registers_the_event_source_and_lets_the_users_set_values(lw):
    target = DEFAULT_FOLDER + r"\qmrlw.exe"
    run_installer(lw, logon=NO, start=NO)
    assert lw.reg_query(EVENT_SOURCE_KEY) == {
        "EventMessageFile": ("REG_EXPAND_SZ", target), "TypesSupported": ("REG_DWORD", 7)}
    # One entry added to what the settings key got from its parent, like the
    # maker's key made beside it: nothing taken away, nothing more given.
    maker = key_aces(lw, MAKER_KEY)
    assert key_aces(lw, PRODUCT_KEY) == sorted(maker + [USERS_MAY_SET_VALUES])

    # Installed again over it: the entry is not doubled.
    assert lw.wine("reg", "delete", UNINSTALL_KEY, "/f").returncode == 0
    run_installer(lw, logon=NO, start=NO)
    assert key_aces(lw, PRODUCT_KEY) == sorted(maker + [USERS_MAY_SET_VALUES])
    assert lw.reg_query(EVENT_SOURCE_KEY)["EventMessageFile"] == ("REG_EXPAND_SZ", target)


JOURNAL_FOLDER = r"C:\ProgramData\QMR\Lurewatch"


def test_installation_makes_the_journal_folder_before_any_monitor_ran(lw):
    # The entry it adds for the users Wine cannot keep (it maps a folder's
    # list onto Unix modes); the unit tests check the list it writes.
    folder = unix_path(lw, JOURNAL_FOLDER)
    assert not os.path.exists(os.path.dirname(folder))
    run_installer(lw, logon=NO, start=NO)
    assert os.path.isdir(folder)
    assert lw.ctl("dirrights", JOURNAL_FOLDER)[0] == 0
    # Installed again over it, with the journal of a monitor in the folder.
    with open(os.path.join(folder, "events.jsonl"), "wb") as journal:
        journal.write(b"{}\n")
    assert lw.wine("reg", "delete", UNINSTALL_KEY, "/f").returncode == 0
    run_installer(lw, logon=NO, start=NO)
    assert open(os.path.join(folder, "events.jsonl"), "rb").read() == b"{}\n"


CANT_SHARE_JOURNAL = "Can't let the users write to directory %s: " % JOURNAL_FOLDER


@pytest.mark.parametrize("in_the_way, reason", [
    ("file", "Directory name invalid.\r\n"),
    # The folder reached through a link another user made, here to the
    # program's own folder: giving the users write access there would let
    # them replace the program an administrator runs.
    ("link", "The file cannot be accessed.\r\n"),
])
def test_journal_folder_that_cannot_be_shared_ends_with_install_failed(lw, in_the_way, reason):
    qmr = os.path.dirname(unix_path(lw, JOURNAL_FOLDER))
    os.makedirs(os.path.dirname(qmr), exist_ok=True)
    if in_the_way == "file":
        os.makedirs(qmr)
        open(os.path.join(qmr, "Lurewatch"), "wb").close()
    else:
        os.makedirs(unix_path(lw, DEFAULT_FOLDER))
        os.symlink(os.path.dirname(unix_path(lw, DEFAULT_FOLDER)), qmr)
    proc = lw.spawn()
    install_dialog(lw)
    lw.answer("Install", OK)
    answer_box(lw, "Install", LOGON_QUESTION, NO)
    answer_box(lw, "Error", CANT_SHARE_JOURNAL + reason, OK)
    answer_box(lw, "Install", START_QUESTION, NO)
    answer_box(lw, "Install", "Install failed", OK)
    assert proc.wait(scaled(30)) == 1
    # The other steps went on.
    assert lw.reg_query(PRODUCT_KEY) == DEFAULT_SETTINGS
    assert lw.reg_query(UNINSTALL_KEY)["DisplayName"] == ("REG_SZ", "Lurewatch 1.0")


def test_with_administrator_rights_a_journal_path_users_may_set_is_not_followed(lw):
    # Under Wine every program runs with administrator rights; the installer
    # has let the users set the settings' values.
    run_installer(lw, logon=NO, start=NO)
    elsewhere = os.path.join(lw.tmp, "elsewhere.jsonl")
    lw.seed({PRODUCT_KEY: {"JournalPath": lw.winpath(elsewhere), "FTP": 1}})
    lw.start()
    journal = r"C:\ProgramData\QMR\Lurewatch\events.jsonl"
    lw.wait_event("^the journal stays at %s: Lurewatch runs with administrator rights, and the "
                  "journal path set for it may have been chosen by a user without them$"
                  % re.escape(journal))
    wait_listening(21)
    with connect(21) as s:
        recv_all(s)  # Fake Replies is off: a reset
    lw.wait_event("^FTP connection from 127.0.0.1$")
    kept = unix_path(lw, journal)
    lw.wait_for(lambda: b"FTP connection from 127.0.0.1" in open(kept, "rb").read(), 20,
                "the event in the journal at its own place")
    assert not os.path.exists(elsewhere)


def test_running_from_the_target_copies_nothing_and_no_answers_write_no_run_value(lw):
    # Already at the proposed place, under another letter case; the folders
    # exist already.
    folder = unix_path(lw, DEFAULT_FOLDER)
    os.makedirs(folder)
    placed = os.path.join(folder, "QMRLW.EXE")
    with open(EXE, "rb") as f:
        image = f.read()
    with open(placed, "wb") as f:
        f.write(image)
    run_installer(lw, logon=NO, start=NO, exe=DEFAULT_FOLDER + r"\QMRLW.EXE")

    assert os.listdir(folder) == ["QMRLW.EXE"]
    with open(placed, "rb") as f:
        assert f.read() == image
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    assert lw.reg_query(PRODUCT_KEY) == DEFAULT_SETTINGS
    assert lw.reg_query(UNINSTALL_KEY)["UninstallString"] == (
        "REG_SZ", '"%s\\qmrlw.exe" -u' % DEFAULT_FOLDER)
    assert lw.ctl("running")[1].strip() == "0", "No to the second question starts nothing"


@pytest.mark.parametrize("folder, made, target", [
    # Each component is made once; the text is kept as typed.
    (r"C:\Lure\\Deep", ["Lure", "Deep"], r"C:\Lure\\Deep\qmrlw.exe"),
    # Without a drive root the folder is taken as the full path it means, so
    # that the log-on and uninstall entries name a file the system finds.
    ("C:Rel", ["Rel"], r"C:\Rel\qmrlw.exe"),
], ids=["doubled-backslash", "drive-relative"])
def test_typed_folder(lw, folder, made, target):
    run_installer(lw, logon=YES, start=NO, folder=folder)
    assert os.path.isfile(os.path.join(lw.prefix, "drive_c", *made, "qmrlw.exe"))
    assert lw.reg_query(RUN_KEY)["QMRLW"] == ("REG_SZ", '"%s"' % target)
    assert lw.reg_query(UNINSTALL_KEY)["UninstallString"] == ("REG_SZ", '"%s" -u' % target)


@pytest.mark.parametrize("folder, message", [
    # The file is taken for an existing folder; the folder below it cannot be.
    (r"C:\windows\win.ini\sub", r"Can't create directory C:\windows\win.ini\sub: "),
    # A drive root is not created, but the file name no longer fits behind it.
    ("C:" + "\\" * 268,
     "Can't copy {own} to C:%s\\qmrlw.exe: " % ("\\" * 268)),
], ids=["file-in-the-way", "path-too-long"])
def test_failing_folder_ends_with_install_failed(lw, folder, message):
    proc = lw.spawn()
    install_dialog(lw)
    assert lw.ctl_ok("settext", "Install", FOLDER_EDIT, folder)
    lw.answer("Install", OK)
    text = lw.answer("Error", OK, timeout=30)
    assert text.startswith(message.format(own=lw.winpath(EXE))), text
    answer_box(lw, "Install", "Install failed", OK)
    assert proc.wait(scaled(30)) == 1
    nothing_installed(lw)


RUN_KEY_PATH = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Run"


CANT_OPEN_RUN = "Can't open registry key: HKEY_LOCAL_MACHINE\\%s: " % RUN_KEY_PATH
CANT_WRITE_RUN = "Can't write to registry key: HKEY_LOCAL_MACHINE\\%s: " % RUN_KEY_PATH


@pytest.mark.parametrize("when, boxes", [
    # No key to open; the write is still tried and fails.
    ("before-it-is-opened", [CANT_OPEN_RUN + "File not found.\r\n",
                             CANT_WRITE_RUN + "Invalid handle.\r\n"]),
    # The key goes between its opening and the write, as when another
    # program removes it: the write alone fails.
    ("while-it-is-written", [CANT_WRITE_RUN + "Key deleted.\r\n"]),
])
def test_log_on_entry_that_cannot_be_written_ends_with_install_failed(lw, when, boxes):
    proc = lw.spawn()
    install_dialog(lw)
    lw.answer("Install", OK)
    lw.wait_for(lambda: any(c == "Install" and t == escaped(LOGON_QUESTION) for c, t in lw.boxes()),
                30, "the log-on question")
    if when == "before-it-is-opened":
        assert lw.wine("reg", "delete", RUN_KEY, "/f").returncode == 0
        lw.answer("Install", YES)
    else:
        debugger = subprocess.Popen(["wine", LWCTL, "deleteonwrite", "Install", RUN_KEY[5:]],
                                    env=lw.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        assert debugger.stdout.readline().strip() == b"attached"
        lw.answer("Install", YES)
        assert debugger.wait(scaled(30)) == 0
    for text in boxes:
        answer_box(lw, "Error", text, OK)
    answer_box(lw, "Install", START_QUESTION, NO)
    answer_box(lw, "Install", "Install failed", OK)
    assert proc.wait(scaled(30)) == 1
    # The other steps went on.
    assert lw.reg_query(PRODUCT_KEY) == DEFAULT_SETTINGS
    assert lw.reg_query(UNINSTALL_KEY)["DisplayName"] == ("REG_SZ", "Lurewatch 1.0")


def test_cancel_ends_with_1_and_writes_nothing(lw):
    proc = lw.spawn()
    install_dialog(lw)
    lw.answer("Install", CANCEL)
    assert proc.wait(scaled(30)) == 1
    assert not lw.boxes()
    nothing_installed(lw)
    assert not os.path.exists(unix_path(lw, r"C:\Program Files\QMR"))


def test_browse_starts_at_the_folder_and_replaces_typed_text(lw):
    os.makedirs(unix_path(lw, DEFAULT_FOLDER))
    proc = lw.spawn()
    install_dialog(lw)
    assert lw.ctl_ok("settext", "Install", FOLDER_EDIT, r"C:\typed")
    # Cancelled: the typed text gives way to the folder held before it.
    lw.answer("Install", BROWSE)
    lw.answer("Browse for Folder", CANCEL)
    lw.wait_for(lambda: folder_text(lw) == DEFAULT_FOLDER, 20, "the proposed folder again")
    # Chosen: the browser opened at that folder, and OK takes it.
    lw.ctl_ok("settext", "Install", FOLDER_EDIT, r"C:\typed")
    lw.answer("Install", BROWSE)
    lw.answer("Browse for Folder", OK)
    lw.wait_for(lambda: folder_text(lw) == DEFAULT_FOLDER, 20, "the chosen folder")
    lw.answer("Install", CANCEL)
    assert proc.wait(scaled(30)) == 1


def test_second_start_is_refused(lw):
    lw.install(services=["Back Orifice"])
    first = lw.start()
    second = lw.spawn()
    assert lw.answer("Error", OK) == SINGLE_INSTANCE
    assert second.wait(scaled(30)) == 1
    assert first.poll() is None
    assert lw.ctl("running")[1].strip() == "1"


def test_r_replaces_the_running_copy(lw):
    old = lw.serve(["Back Orifice"], quiet=1)
    new = lw.spawn("-r")
    assert old.wait(scaled(30)) == 0
    lw.wait_for(lambda: lw.ctl_ok("count"), 30, "the new warnings window")
    wait_listening(31337, udp=True)
    send_datagram()
    lw.wait_event(r"Back Orifice.*127\.0\.0\.1")
    assert not lw.boxes(), "the port was free for the new copy"
    assert new.poll() is None
    lw.proc = new
    assert lw.ctl_ok("close")
    assert new.wait(scaled(30)) == 0


def test_r_waits_until_the_closed_monitor_has_freed_its_port(lw):
    lw.install(services=["Back Orifice"])
    old = lw.spawn("slow", "3000", exe=FAKE_MONITOR)
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "1", 30, "the old monitor")
    wait_listening(31337, udp=True)
    lw.start("-r")
    assert old.wait(scaled(30)) == 0
    send_datagram()
    lw.wait_event(r"Back Orifice.*127\.0\.0\.1")
    assert not lw.boxes()


def test_r_with_a_monitor_refusing_to_close(lw):
    lw.install(services=["Back Orifice"])
    old = lw.spawn("refuse", exe=FAKE_MONITOR)
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "1", 30, "the old monitor")
    lw.start("-r", wait=False)
    assert lw.answer("Error", OK).startswith("Can't restart process: ")
    assert old.wait(scaled(30)) == 0
    # It goes on and becomes the monitor all the same.
    lw.wait_for(lambda: lw.ctl_ok("count"), 30, "the warnings window")
    wait_listening(31337, udp=True)


def test_r_with_a_hung_monitor_goes_on_after_the_time_out(lw):
    lw.install(services=["Back Orifice"])
    hung = lw.spawn("hang", HANG_SECONDS, exe=FAKE_MONITOR)
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "1", 30, "the hung monitor")
    lw.start("-r", wait=False)
    # At most 10 seconds for the answer, then the box with the system's text.
    assert lw.answer("Error", OK, timeout=25) == "Can't restart process: " + TIMEOUT_TEXT
    lw.wait_for(lambda: lw.ctl_ok("count"), 30, "the warnings window")
    wait_listening(31337, udp=True)
    assert hung.poll() is None


@pytest.mark.parametrize("args", [["-uninstall"], ["-r", "-u"], ["x-uy"]])
def test_u_anywhere_runs_the_uninstaller_before_the_instance_test(lw, args):
    lw.install(services=["Back Orifice"], run_value='"C:\\qmrlw.exe"')
    before = {key: lw.reg_query(key) for key in (RUN_KEY, PRODUCT_KEY, UNINSTALL_KEY, MAKER_KEY)}
    monitor = lw.start()
    proc = lw.spawn(*args)
    answer_box(lw, "Uninstall", "This will uninstall Lurewatch. Do you want to continue?", NO)
    assert proc.wait(scaled(30)) == 0
    assert not lw.boxes()
    # Declined: the monitor runs on and the installation is untouched.
    assert monitor.poll() is None
    assert {key: lw.reg_query(key) for key in before} == before
