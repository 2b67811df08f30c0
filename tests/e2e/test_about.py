"""The About box: its texts, its logo and address that open the maker's home
page in the associated browser, and the three ways to close it."""
import pytest

from conftest import HOME, draw_frames, lwinput, scaled, start_with_a_line, started

ABOUT = "About Lurewatch"


def open_about(lw):
    assert lw.ctl_ok("cmd", 40006)
    code, _ = lw.ctl("waitbox", ABOUT, scaled(20))
    assert code == 0, "no About box"


def test_about_box_texts_logo_and_address(lw, browser):
    start_with_a_line(lw)
    open_about(lw)
    assert lw.ctl("gettext", ABOUT, 1020)[1] == "Lurewatch version 1.0.1\n"
    assert lw.ctl("gettext", ABOUT, 1012)[1] == HOME + "\n"
    lwinput(lw, "click", ABOUT, 1003)
    assert browser.wait_opened(1) == [started(HOME)]
    lwinput(lw, "click", ABOUT, 1012)
    assert browser.wait_opened(2) == [started(HOME)] * 2
    # The program's icon does nothing; the box stays open through all of it.
    lwinput(lw, "click", ABOUT, 1011)
    assert [caption for caption, _ in lw.boxes()] == [ABOUT]
    lwinput(lw, "click", ABOUT, 1)
    assert lw.ctl_ok("waitgone", ABOUT, 10)
    assert browser.lines() == [started(HOME)] * 2
    assert browser.no_temporary_file(lw)


@pytest.mark.parametrize("how", ["ok", "esc", "closebox"])
def test_about_box_closes(lw, how):
    draw_frames(lw)
    start_with_a_line(lw)
    for _ in range(2):  # and it opens again afterwards
        open_about(lw)
        if how == "ok":
            lwinput(lw, "key", ABOUT, 0x0D)  # Enter: the default button
        elif how == "esc":
            lwinput(lw, "key", ABOUT, 0x1B)
        else:
            lwinput(lw, "closebox", ABOUT)
        assert lw.ctl_ok("waitgone", ABOUT, 10)
    # The warnings window takes commands again.
    assert lw.ctl_ok("cmd", 1002)
    lw.wait_for(lambda: lw.lines() == [], 10, "the list to clear")
