"""The Help menu and the warnings window's logo open the maker's pages in the
browser that the system associates with HTML files. In the test prefix that
is a stand-in of ours (tests/tools/lwbrowser.cpp), installed under a folder
with blanks in its name, which writes down the command line it was given.

Also the shared pieces of the window tests: real clicks and keys through
tests/tools/lwinput.cpp, and window frames drawn by Wine itself."""
import getpass
import os
import shutil
import subprocess

import pytest

from conftest import BUILD, connect, recv_all, wait_listening

HOME = "http://www.quillmere.example/"
DOCS = "http://www.quillmere.example/products/lurewatch/docs/"
WARNINGS = "QMR Lurewatch - Warnings"
BROWSER_FOLDER = r"C:\Program Files\Fake Browser"
BROWSER = BROWSER_FOLDER + r"\lwbrowser.exe"


def lwinput(lw, *args):
    """A real click or key press on one of the program's dialogs (lwinput.exe)."""
    r = subprocess.run(["wine", os.path.join(BUILD, "lwinput.exe")] + [str(a) for a in args],
                       env=lw.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert r.returncode == 0, "lwinput %r: exit code %d" % (args, r.returncode)


def draw_frames(lw):
    """The virtual display has no window manager: let Wine draw the captions
    and close boxes itself, so that they are there to be seen and clicked."""
    lw.seed({r"HKEY_CURRENT_USER\Software\Wine\X11 Driver": {"Decorated": "N"}})


def temp_folder(lw):
    return os.path.join(lw.prefix, "drive_c", "users", getpass.getuser(), "Temp")


def unix_path(lw, windows_path):
    assert windows_path[:3].upper() == "C:\\"
    return os.path.join(lw.prefix, "drive_c", *windows_path[3:].split("\\"))


class Browser:
    """The stand-in browser, registered as the program that opens .html files."""

    def __init__(self, lw):
        self.lw = lw
        folder = unix_path(lw, BROWSER_FOLDER)
        os.makedirs(folder)
        shutil.copy(os.path.join(BUILD, "lwbrowser.exe"), folder)
        self.record = os.path.join(folder, "opened.txt")
        command = '"%s" "%%1"' % BROWSER
        reg = os.path.join(lw.tmp, "browser.reg")
        with open(reg, "w", newline="") as f:
            f.write("REGEDIT4\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.html]\r\n@=\"LwTestPage\"\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\LwTestPage\\shell\\open\\command]\r\n"
                    "@=\"%s\"\r\n\r\n" % command.replace("\\", "\\\\").replace('"', '\\"'))
        assert lw.wine("regedit", "/S", lw.winpath(reg)).returncode == 0

    def lines(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="latin-1") as f:
            return f.read().splitlines()

    def wait_opened(self, count):
        """The command lines of the browser's starts, once there are count of them."""
        return self.lw.wait_for(lambda: (lambda l: l if len(l) >= count else None)(self.lines()),
                                20, "%d browser starts (have %r)" % (count, self.lines()))

    @staticmethod
    def no_temporary_file(lw):
        path = os.path.join(temp_folder(lw), ".html")
        lw.wait_for(lambda: not os.path.exists(path), 10, "the temporary .html to go")
        return True


def started(address):
    return '"%s" %s' % (BROWSER, address)


@pytest.fixture
def browser(lw):
    draw_frames(lw)
    return Browser(lw)


def start_with_a_line(lw):
    """The monitor with its warnings window shown by a first event."""
    lw.install(services=["FTP"], quiet=0)
    lw.start()
    wait_listening(21)
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)


def test_help_items_and_logo_open_their_pages(lw, browser):
    start_with_a_line(lw)
    expected = []
    for action, page in [(("cmd", 40025), DOCS), (("cmd", 40008), HOME)]:
        assert lw.ctl_ok(*action)
        expected.append(started(page))
        assert browser.wait_opened(len(expected)) == expected
        assert browser.no_temporary_file(lw)
    # The logo, clicked as a person would, once and then twice quickly: the
    # click and the double click are commands of the logo both.
    lwinput(lw, "click", WARNINGS, 1003)
    expected.append(started(HOME))
    assert browser.wait_opened(len(expected)) == expected
    lwinput(lw, "click", WARNINGS, 1003, "double")
    expected += [started(HOME)] * 2
    assert browser.wait_opened(len(expected)) == expected
    assert browser.no_temporary_file(lw)
    assert lw.boxes() == []
    assert lw.events() == ["FTP connection from 127.0.0.1"]


def test_another_programs_temporary_file_serves_and_stays(lw, browser):
    theirs = os.path.join(temp_folder(lw), ".html")
    with open(theirs, "w") as f:
        f.write("<p>not ours</p>")
    start_with_a_line(lw)
    assert lw.ctl_ok("cmd", 40008)
    assert browser.wait_opened(1) == [started(HOME)]
    with open(theirs) as f:
        assert f.read() == "<p>not ours</p>"


def test_no_browser_associated(lw):
    # A fresh prefix knows no program for .html files.
    start_with_a_line(lw)
    assert lw.ctl_ok("cmd", 40025)
    assert lw.answer("Error", 1) == "No associated application.\r\n"
    assert lw.answer("Error", 1) == "Can't start browser: Invalid parameter.\r\n"
    lw.wait_for(lambda: lw.boxes() == [], 10, "the boxes to close")
    assert Browser.no_temporary_file(lw)
    # The monitor goes on as before.
    assert lw.ctl_ok("cmd", 40008)
    assert lw.answer("Error", 1) == "No associated application.\r\n"
    lw.answer("Error", 1)
