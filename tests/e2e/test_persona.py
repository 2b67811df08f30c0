"""The Windows Server persona of the real program: the Replies Like setting
and its menu, and the decoys' replies with it on, met by the clients an
intruder would use (curl, hydra, medusa, a headless chromium, nmap -sV)."""
import re

import pytest

from conftest import PRODUCT_KEY

PERSONA_CLASSIC = 40050
PERSONA_WINDOWS = 40051


def stored_persona(lw):
    return (lw.reg_query(PRODUCT_KEY) or {}).get("Persona")


def test_replies_like_stores_the_choice_at_once(lw):
    lw.install(services=[], quiet=0)
    lw.start()
    assert stored_persona(lw) is None
    for command, value in [(PERSONA_WINDOWS, "windows"), (PERSONA_CLASSIC, "classic"),
                           (PERSONA_WINDOWS, "windows")]:
        assert lw.ctl_ok("cmd", command)
        lw.wait_for(lambda: stored_persona(lw) == ("REG_SZ", value), 10, "Persona " + value)
    assert lw.boxes() == []
    assert lw.events() == []
