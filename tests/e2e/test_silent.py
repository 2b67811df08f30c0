"""Installing and removing without a person (-install, -deinstall): no box,
the exit code, the reasons on the standard error stream and in the Event
Log, and the registry, files and log-on entry as they are left."""
import os
import re
import subprocess

import pytest

from conftest import (DEFAULT_FOLDER, ERROR, EVENT_SOURCE_KEY, EXE, MAKER_KEY, PRODUCT_KEY,
                      RUN_KEY, SERVICE_KEY, SERVICES, UNINSTALL_KEY, reports, scaled,
                      service_state, unix_path, wait_listening, wait_not_listening)

WINE_DEBUG_LINE = re.compile(r"^[0-9a-f]{4}:(?:trace|warn|err|fixme):")
USAGE = ("Nothing was changed. The switches: -install [-service] [-dir FOLDER] [-fake on|off] "
         "[-persona windows|classic] [-services NAME,NAME,...]; -deinstall")


def silent(lw, *args, exe=None):
    """Runs the program with these arguments to its end; returns its exit code,
    the lines it wrote to the standard error stream and its Event Log reports."""
    r = subprocess.run(["wine", exe or EXE] + list(args),
                       env=dict(lw.env, WINEDEBUG="+eventlog"), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=scaled(120))
    ours, debug = [], []
    for line in r.stderr.decode("latin-1").split("\n"):
        (debug if WINE_DEBUG_LINE.match(line) else ours).append(line)
    trace = os.path.join(lw.tmp, "silent-trace.txt")
    with open(trace, "w", encoding="latin-1") as f:
        f.write("\n".join(debug))
    assert ours[-1] == "", "every line ends with CR LF: %r" % ours
    assert all(line.endswith("\r") for line in ours[:-1]), ours
    return r.returncode, [line[:-1] for line in ours[:-1]], reports(trace, own=True)[0]


def settings(services, quiet=1, persona=None):
    values = {"quiet": ("REG_DWORD", quiet)}
    values.update({name: ("REG_DWORD", int(name in services)) for name in SERVICES})
    if persona:
        values["Persona"] = ("REG_SZ", persona)
    return values


def assert_reported(events, line):
    """One error in the Event Log with this line (Wine's trace may cut it) as
    the first of the fifteen insertion strings every event has."""
    assert [(kind, event_id, strings[1:]) for kind, event_id, strings in events] == \
        [(ERROR, 1, [""] * 14)]
    shown = events[0][2][0]
    assert len(shown) >= 60 and line.startswith(shown), (shown, line)


def nothing_installed(lw):
    assert lw.reg_query(PRODUCT_KEY) is None
    assert lw.reg_query(UNINSTALL_KEY) is None
    assert lw.reg_query(MAKER_KEY) is None
    assert lw.reg_query(EVENT_SOURCE_KEY) is None
    assert "QMRLW" not in lw.reg_query(RUN_KEY)


def test_install_with_settings_then_again_and_remove(lw):
    # -u and -r inside a folder's name mean nothing on these command lines.
    folder = r"C:\Tools-u -r\Lurewatch"
    target = folder + r"\qmrlw.exe"
    assert silent(lw, "-install", "-dir", folder, "-fake", "on", "-persona", "windows",
                  "-services", "Back Orifice, ftp,RDP") == (0, [], [])

    with open(unix_path(lw, target), "rb") as copied, open(EXE, "rb") as original:
        assert copied.read() == original.read()
    quoted = '"%s"' % target
    assert lw.reg_query(RUN_KEY)["QMRLW"] == ("REG_SZ", quoted)
    assert lw.reg_query(PRODUCT_KEY) == settings(["Back Orifice", "FTP", "RDP"], quiet=0,
                                                 persona="windows")
    assert lw.reg_query(UNINSTALL_KEY) == {
        "DisplayName": ("REG_SZ", "Lurewatch 1.0"),
        "UninstallString": ("REG_SZ", quoted + " -u"),
        "QuietUninstallString": ("REG_SZ", quoted + " -deinstall"),
        "DisplayVersion": ("REG_SZ", "1.0.1"),
        "Publisher": ("REG_SZ", "Quillmere, Inc."),
        "InstallLocation": ("REG_SZ", folder)}
    assert lw.reg_query(EVENT_SOURCE_KEY)["EventMessageFile"] == ("REG_EXPAND_SZ", target)

    # Run again by a deployment that names no settings, from the installed
    # copy itself, it keeps the ones the machine has; one it names is set.
    lw.seed({PRODUCT_KEY: {"Telnet": 1}})
    assert silent(lw, "/INSTALL", "-dir", folder, "-fake", "off", exe=unix_path(lw, target)) \
        == (0, [], [])
    assert lw.reg_query(PRODUCT_KEY) == settings(["Back Orifice", "FTP", "Telnet", "RDP"],
                                                 persona="windows")

    # The removal closes the monitor that runs from the installed file and
    # takes that file and its folder too.
    lw.start(exe=unix_path(lw, target))
    assert silent(lw, "-deinstall") == (0, [], [])
    assert lw.proc.wait(scaled(30)) == 0
    nothing_installed(lw)
    assert not os.path.exists(unix_path(lw, folder))
    assert os.path.isdir(unix_path(lw, r"C:\Tools-u -r"))
    # Nothing left to remove is no failure.
    assert silent(lw, "-deinstall") == (0, [], [])


def test_default_folder_and_its_maker_folder(lw):
    assert silent(lw, "-install") == (0, [], [])
    assert lw.reg_query(PRODUCT_KEY) == {
        "quiet": ("REG_DWORD", 1), "Back Orifice": ("REG_DWORD", 1), "FTP": ("REG_DWORD", 0),
        "Telnet": ("REG_DWORD", 0), "SMTP": ("REG_DWORD", 0), "HTTP": ("REG_DWORD", 0)}
    assert os.path.isfile(unix_path(lw, DEFAULT_FOLDER + r"\qmrlw.exe"))
    assert silent(lw, "-deinstall") == (0, [], [])
    assert not os.path.exists(unix_path(lw, r"C:\Program Files\QMR"))
    assert os.path.isdir(unix_path(lw, r"C:\Program Files"))


@pytest.mark.parametrize("args, reason", [
    (["-install", "-fake", "maybe"], "-fake takes on or off, not maybe"),
    (["-install", "-persona", "linux"], "-persona takes windows or classic, not linux"),
    (["-install", "-services", "FTP,Gopher"],
     "Unknown service: Gopher (the services are %s)" % ", ".join(SERVICES)),
    (["-install", "-dir"], "-dir needs a value"),
    (["-install", "-quiet"], "Unknown switch: -quiet"),
    (["-install", "-deinstall"], "-install and -deinstall exclude each other"),
    (["-deinstall", "-service"], "-deinstall takes no other switch"),
])
def test_command_line_not_understood_changes_nothing(lw, args, reason):
    code, lines, events = silent(lw, *args)
    assert (code, lines) == (2, [reason, USAGE])
    what = "removal" if args[0] == "-deinstall" else "installation"
    assert_reported(events, "Lurewatch silent %s failed: %s; %s" % (what, reason, USAGE))
    nothing_installed(lw)


def test_step_that_fails_is_told_and_ends_with_1(lw):
    # A file where the folder should be.
    with open(unix_path(lw, r"C:\in-the-way"), "w") as f:
        f.write("x")
    code, lines, events = silent(lw, "-install", "-dir", r"C:\in-the-way\Lurewatch")
    reason = r"Can't create directory C:\in-the-way\Lurewatch: Path not found."
    assert (code, lines) == (1, [reason, "Install failed"])
    assert_reported(events, "Lurewatch silent installation failed: %s; Install failed" % reason)
    nothing_installed(lw)


def test_service_mode_switched_to_desktop_mode_and_removed(lw):
    target = DEFAULT_FOLDER + r"\qmrlw.exe"
    assert silent(lw, "-install", "-service", "-services", "FTP") == (0, [], [])
    service = lw.reg_query(SERVICE_KEY)
    assert (service["ImagePath"][1], service["Start"], service["ObjectName"]) == (
        '"%s" -service' % target, ("REG_DWORD", 2), ("REG_SZ", r"NT AUTHORITY\LocalService"))
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    # The list's Uninstall must take the service too, which -u does not know.
    assert lw.reg_query(UNINSTALL_KEY)["UninstallString"] == (
        "REG_SZ", '"%s" -deinstall' % target)
    # Started by the installation: the service's decoy listens, with nobody
    # signed in.
    assert service_state(lw) == "RUNNING"
    wait_listening(21)

    # Installed again over the running service, without -service: the
    # desktop program, the service gone.
    assert silent(lw, "-install") == (0, [], [])
    assert lw.reg_query(SERVICE_KEY) is None
    wait_not_listening(21)
    assert lw.reg_query(RUN_KEY)["QMRLW"] == ("REG_SZ", '"%s"' % target)
    assert lw.reg_query(PRODUCT_KEY)["FTP"] == ("REG_DWORD", 1)

    assert silent(lw, "-install", "-service") == (0, [], [])
    assert service_state(lw) == "RUNNING"
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    assert silent(lw, "-deinstall") == (0, [], [])
    assert lw.reg_query(SERVICE_KEY) is None
    wait_not_listening(21)
    nothing_installed(lw)
