"""Removal with -u: the question, the closing of a running monitor, the four
removals with their boxes, the summary naming the executable, and the files
left in place."""
import os

import pytest

from conftest import (DEFAULT_FOLDER, EVENT_SOURCE_KEY, EXE, FAKE_MONITOR, HANG_SECONDS, MAKER_KEY,
                      NO, OK, PRODUCT_KEY, RUN_KEY, TIMEOUT_TEXT, UNINSTALL_KEY, YES, answer_box,
                      run_installer, scaled, unix_path, wait_listening)

QUESTION = "This will uninstall Lurewatch. Do you want to continue?"
REMOVED = ("Lurewatch has removed system settings created\r\nduring installation.  You will now "
           "need to manually remove\r\nthe executable:\r\n\r\n%s")
NOT_REMOVED = ("Lurewatch was unable to remove settings created\r\nduring installation. You will "
               "now need to manually remove\r\nthe executable:\r\n\r\n%s")
MISSING_ITEMS = [
    r"Can't delete value: HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
    r"\QMRLW: Access Denied",
    r"Can't delete registry key: HKEY_LOCAL_MACHINE\SOFTWARE\Quillmere, Inc.\Lurewatch 1.0: "
    r"Access Denied",
    r"Can't delete registry key: HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion"
    r"\Uninstall\Lurewatch 1.0: Access Denied",
    r"Can't open registry key: SOFTWARE\Quillmere, Inc.: Access Denied",
]


def uninstall(lw, exe=None, errors=(), summary=REMOVED, exit_code=0):
    """-u answered Yes; the error boxes expected in order, then the summary."""
    exe_path = exe or lw.winpath(EXE)
    proc = lw.spawn("-u", exe=exe)
    answer_box(lw, "Uninstall", QUESTION, YES)
    for text in errors:
        answer_box(lw, "Error", text, OK)
    answer_box(lw, "Uninstall", summary % exe_path, OK)
    answer_box(lw, "Uninstall", "UnInstall complete" if exit_code == 0 else "UnInstall failed", OK)
    assert proc.wait(scaled(30)) == exit_code
    assert not lw.boxes()


def removed(lw):
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    assert lw.reg_query(PRODUCT_KEY) is None
    assert lw.reg_query(UNINSTALL_KEY) is None


def test_u_closes_the_monitor_removes_everything_and_a_second_u_reports_it(lw):
    lw.install(services=["Back Orifice"], run_value='"%s"' % lw.winpath(EXE))
    monitor = lw.start()
    wait_listening(31337, udp=True)
    uninstall(lw)
    assert monitor.wait(scaled(30)) == 0
    assert lw.ctl("running")[1].strip() == "0"
    removed(lw)
    assert lw.reg_query(MAKER_KEY) is None
    assert os.path.isfile(EXE)

    # Nothing left to remove: every item is reported, none stops the others.
    uninstall(lw, errors=MISSING_ITEMS, summary=NOT_REMOVED, exit_code=1)


def test_uninstall_command_of_an_installation_leaves_the_files(lw):
    run_installer(lw, logon=YES, start=NO)
    command = lw.reg_query(UNINSTALL_KEY)["UninstallString"][1]
    target = DEFAULT_FOLDER + r"\qmrlw.exe"
    assert command == '"%s" -u' % target
    uninstall(lw, exe=target)
    removed(lw)
    assert os.path.isfile(unix_path(lw, target))


@pytest.mark.parametrize("other", [
    {MAKER_KEY + r"\Other Product": {"Setting": 1}},
    {MAKER_KEY: {"Owner": "someone"}},
], ids=["other-subkey", "own-value"])
def test_maker_key_with_other_contents_stays(lw, other):
    lw.install(run_value='"C:\\qmrlw.exe"', extra=other)
    before = lw.reg_query(MAKER_KEY)
    uninstall(lw)
    removed(lw)
    assert lw.reg_query(MAKER_KEY) == before
    assert lw.reg_subkeys(MAKER_KEY) == [k[len(MAKER_KEY) + 1:] for k in other
                                         if k != MAKER_KEY]


def test_monitor_refusing_to_close_is_reported_and_removal_goes_on(lw):
    lw.install(run_value='"C:\\qmrlw.exe"')
    fake = lw.spawn("refuse", exe=FAKE_MONITOR)
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "1", 30, "the running monitor")
    proc = lw.spawn("-u")
    answer_box(lw, "Uninstall", QUESTION, YES)
    assert lw.answer("Error", OK).startswith("Can't kill running process: ")
    # The status stays as it was: the summary is the one of a full removal.
    answer_box(lw, "Uninstall", REMOVED % lw.winpath(EXE), OK)
    answer_box(lw, "Uninstall", "UnInstall complete", OK)
    assert proc.wait(scaled(30)) == 0
    assert fake.wait(scaled(30)) == 0
    removed(lw)



def test_uninstall_removes_the_event_source(lw):
    run_installer(lw, logon=YES, start=NO)
    assert lw.reg_query(EVENT_SOURCE_KEY) is not None
    uninstall(lw, exe=DEFAULT_FOLDER + r"\qmrlw.exe")
    assert lw.reg_query(EVENT_SOURCE_KEY) is None
    removed(lw)


def test_event_source_that_cannot_be_deleted_is_reported_and_removal_goes_on(lw):
    # A key with a subkey cannot be deleted as a whole.
    lw.install(run_value='"C:\\qmrlw.exe"',
               extra={EVENT_SOURCE_KEY + r"\Other": {"Setting": 1}})
    uninstall(lw, errors=[
        r"Can't delete registry key: HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services"
        r"\EventLog\Application\Lurewatch: Access Denied"],
        summary=NOT_REMOVED, exit_code=1)
    removed(lw)
    assert lw.reg_subkeys(EVENT_SOURCE_KEY) == ["Other"]


def test_hung_monitor_holds_the_removal_at_most_10_seconds(lw):
    lw.install(run_value='"C:\\qmrlw.exe"')
    hung = lw.spawn("hang", HANG_SECONDS, exe=FAKE_MONITOR)
    lw.wait_for(lambda: lw.ctl("running")[1].strip() == "1", 30, "the hung monitor")
    proc = lw.spawn("-u")
    answer_box(lw, "Uninstall", QUESTION, YES)
    assert lw.answer("Error", OK, timeout=25) == "Can't kill running process: " + TIMEOUT_TEXT
    answer_box(lw, "Uninstall", REMOVED % lw.winpath(EXE), OK)
    answer_box(lw, "Uninstall", "UnInstall complete", OK)
    assert proc.wait(scaled(30)) == 0
    removed(lw)
    assert hung.poll() is None
