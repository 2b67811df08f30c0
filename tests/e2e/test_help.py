"""The Help menu and the warnings window's logo open the maker's pages in the
browser that the system associates with HTML files. In the test prefix that
is a stand-in of ours (tests/tools/lwbrowser.cpp), installed under a folder
with blanks in its name, which writes down the command line it was given."""
import os

from conftest import HOME, WARNINGS, Browser, lwinput, start_with_a_line, started, temp_folder

DOCS = "http://www.quillmere.example/products/lurewatch/docs/"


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
