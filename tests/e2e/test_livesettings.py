"""Settings changed in the registry while the program runs (by a script,
reg.exe or Group Policy) are applied within moments, as the Options commands
would apply them: listeners, Fake Replies, the persona and the outputs, with
the check marks and the Event Outputs dialog following. Values under the
policy key override the program's own, show greyed, refuse a change, and are
watched like the rest."""
import os
import re
import xml.etree.ElementTree as ET

from conftest import (CAPTION, EVENT_LOG_ON, OK, POLICY_NOTE, PRODUCT_KEY, ROOT, SERVER,
                      SYSLOG_ON, TCP, connect, default_journal, flag, listening_ports,
                      open_dialog, records, recv_all, stored, text, wait_listening,
                      wait_not_listening)

POLICY_KEY = r"HKLM\SOFTWARE\Policies\Quillmere, Inc.\Lurewatch 1.0"
FAKE_REPLIES, PERSONA_WINDOWS, LISTEN_FTP, LISTEN_HTTP = 40010, 40051, 40015, 40018
# The registry watch applies a change at once; reg.exe itself takes a moment.
APPLIED = 2


def fixed_text(what):
    return ("%s is set by policy (HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quillmere, Inc.\\"
            "Lurewatch 1.0) and cannot be changed here." % what)


def reg_add(lw, key, name, value):
    kind, data = ("REG_DWORD", str(value)) if isinstance(value, int) else ("REG_SZ", value)
    r = lw.wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")
    assert r.returncode == 0, r.stderr


def reg_delete(lw, key, name):
    assert lw.wine("reg", "delete", key, "/v", name, "/f").returncode == 0


def menu(lw, verb, command):
    code, value = lw.ctl(verb, command)
    assert code == 0
    return value.strip() == "1"


def tcp_connections_to(port):
    """Established TCP connections to the port in this network namespace."""
    n = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[2].split(":")[1], 16) == port and fields[3] == "01":
                n += 1
    return n


def test_registry_changes_apply_while_running(lw, collector):
    collector.start()
    lw.serve(["FTP"], quiet=1, syslog="127.0.0.1", transport="udp")
    open_dialog(lw)
    assert not flag(lw, "checked", TCP)

    # Syslog over TCP from now on, and the open dialog says so.
    reg_add(lw, PRODUCT_KEY, "SyslogTransport", "tcp")
    lw.wait_for(lambda: flag(lw, "checked", TCP), APPLIED, "TCP in the dialog")
    with connect(21) as s:
        recv_all(s)
    lw.wait_for(lambda: tcp_connections_to(514) > 0, APPLIED, "a TCP connection to 514")
    lw.wait_for(lambda: any(m["msg"].endswith("FTP connection from 127.0.0.1")
                            for m in collector.messages()), 20, "the event at the collector")
    lw.answer(CAPTION, 2)

    # A service switched on, Fake Replies on, the other persona.
    reg_add(lw, PRODUCT_KEY, "HTTP", 1)
    wait_listening(80, timeout=APPLIED)
    lw.wait_for(lambda: menu(lw, "menustate", LISTEN_HTTP), APPLIED, "HTTP checked")
    lw.wait_event("^enabled listening for HTTP$")
    reg_add(lw, PRODUCT_KEY, "quiet", 0)
    lw.wait_for(lambda: menu(lw, "menustate", FAKE_REPLIES), APPLIED, "Fake Replies checked")
    reg_add(lw, PRODUCT_KEY, "Persona", "windows")
    lw.wait_for(lambda: menu(lw, "menustate", PERSONA_WINDOWS), APPLIED, "Windows checked")
    with connect(21) as s:
        s.settimeout(10)
        assert s.recv(4096).startswith(b"220")  # IIS greets; classic would send 503
    reg_add(lw, PRODUCT_KEY, "FTP", 0)
    wait_not_listening(21, timeout=APPLIED)
    lw.wait_event("^disabled listening for FTP$")
    assert not menu(lw, "menustate", LISTEN_FTP)
    assert lw.boxes() == []


def test_policy_values_override_show_fixed_and_refuse_a_change(lw):
    lw.seed({POLICY_KEY: {"FTP": 1, "quiet": 0, "SyslogServer": "127.0.0.1"}})
    lw.serve([], quiet=1)
    wait_listening(21)
    assert menu(lw, "menustate", FAKE_REPLIES) and menu(lw, "menugrayed", FAKE_REPLIES)
    assert menu(lw, "menustate", LISTEN_FTP) and menu(lw, "menugrayed", LISTEN_FTP)
    assert not menu(lw, "menugrayed", LISTEN_HTTP)

    # The commands, should they come all the same, are refused.
    assert lw.ctl_ok("cmd", FAKE_REPLIES)
    assert lw.answer("QMR Lurewatch", OK) == fixed_text("Fake Replies")
    assert lw.ctl_ok("cmd", LISTEN_FTP)
    assert lw.answer("QMR Lurewatch", OK) == fixed_text("FTP")
    assert menu(lw, "menustate", FAKE_REPLIES) and menu(lw, "menustate", LISTEN_FTP)
    product = lw.reg_query(PRODUCT_KEY)
    assert product["quiet"] == ("REG_DWORD", 1) and product["FTP"] == ("REG_DWORD", 0)

    # The dialog shows the policy's collector greyed, and will not store
    # another; what the policy leaves open is stored as before.
    open_dialog(lw)
    assert flag(lw, "checked", SYSLOG_ON) and text(lw, SERVER) == "127.0.0.1"
    assert not flag(lw, "enabled", SYSLOG_ON) and not flag(lw, "enabled", SERVER)
    assert flag(lw, "enabled", TCP) and flag(lw, "enabled", EVENT_LOG_ON)
    assert text(lw, POLICY_NOTE).startswith("Settings shown greyed are set by policy")
    before = stored(lw)
    assert lw.ctl_ok("settext", CAPTION, SERVER, "10.9.9.9")
    lw.answer(CAPTION, OK)
    assert lw.answer("QMR Lurewatch", OK) == fixed_text("The syslog server")
    assert stored(lw) == before
    assert lw.ctl_ok("settext", CAPTION, SERVER, "127.0.0.1")
    assert lw.ctl_ok("check", CAPTION, EVENT_LOG_ON, 1)
    lw.answer(CAPTION, OK)
    assert lw.ctl_ok("waitgone", CAPTION, 20), lw.boxes()
    assert stored(lw) == dict(before, EventLog=("REG_DWORD", 1), SyslogPort=("REG_DWORD", 514),
                              SyslogTransport=("REG_SZ", "udp"))
    assert "SyslogServer" not in stored(lw)

    # The policy is watched too: a value taken away leaves the program's own.
    reg_delete(lw, POLICY_KEY, "FTP")
    wait_not_listening(21, timeout=APPLIED)
    lw.wait_for(lambda: not menu(lw, "menugrayed", LISTEN_FTP), APPLIED, "FTP no longer greyed")
    reg_add(lw, POLICY_KEY, "HTTP", 1)
    wait_listening(80, timeout=APPLIED)
    assert menu(lw, "menugrayed", LISTEN_HTTP)
    assert lw.boxes() == []


DOCS = os.path.join(ROOT, "docs", "policy")
NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
# Every value the program reads under its keys, and its type; one number
# for each service row of the program.
with open(os.path.join(ROOT, "app", "servicetable.cpp")) as source:
    SERVICE_ROWS = re.findall(r'\{\w+, 0, \d+, "([^"]+)", ROW_STATE', source.read())
SETTINGS = dict({"quiet": "REG_DWORD", "Persona": "REG_SZ", "HeartbeatMinutes": "REG_DWORD",
                 "JournalPath": "REG_SZ", "SyslogServer": "REG_SZ", "SyslogPort": "REG_DWORD",
                 "SyslogTransport": "REG_SZ", "EventLog": "REG_DWORD", "SensorName": "REG_SZ",
                 "JournalMaxMB": "REG_DWORD", "JournalFiles": "REG_DWORD"},
                **{name: "REG_DWORD" for name in SERVICE_ROWS})


def test_policy_template_names_the_programs_values_and_its_texts_exist():
    admx = ET.parse(os.path.join(DOCS, "lurewatch.admx")).getroot()
    adml = ET.parse(os.path.join(DOCS, "en-US", "lurewatch.adml")).getroot()
    strings = {s.get("id") for s in adml.iter("{%s}string" % NS["p"])}
    presentations = {p.get("id") for p in adml.iter("{%s}presentation" % NS["p"])}
    text = ET.tostring(admx, encoding="unicode")
    for kind, name in re.findall(r"\$\((string|presentation)\.(\w+)\)", text):
        assert name in (strings if kind == "string" else presentations), name
    written = {}
    # The children of a policy in the order the template's schema requires.
    order = ["parentCategory", "seeAlso", "keywords", "supportedOn", "enabledValue",
             "disabledValue", "enabledList", "disabledList", "elements"]
    for policy in admx.iter("{%s}policy" % NS["p"]):
        assert policy.get("key") == POLICY_KEY[len("HKLM\\"):]
        assert policy.get("class") == "Machine"
        children = [order.index(child.tag.split("}")[1]) for child in policy]
        assert children == sorted(children), policy.get("name")
        if policy.get("valueName"):
            written[policy.get("valueName")] = "REG_DWORD"  # enabled and disabled decimals
        for element in policy.find("p:elements", NS) if policy.find("p:elements", NS) is not None \
                else []:
            tag = element.tag.split("}")[1]
            written[element.get("valueName")] = "REG_DWORD" if tag == "decimal" else "REG_SZ"
    assert len(SERVICE_ROWS) >= 7 and written == SETTINGS


# The order the ADMX schema gives the children of policyDefinitions, of a
# category and of a policy (each optional or repeated): Group Policy editors
# refuse a file whose children stand in another order.
SCHEMA_ORDER = {
    "policyDefinitions": ["policyNamespaces", "supersededAdm", "annotation", "resources",
                          "supportedOn", "categories", "policies"],
    "category": ["annotation", "parentCategory", "seeAlso", "keywords"],
    "policy": ["annotation", "parentCategory", "seeAlso", "keywords", "supportedOn",
               "enabledValue", "disabledValue", "enabledList", "disabledList", "elements",
               "extension"],
}


def test_policy_template_children_follow_the_schemas_order():
    admx = ET.parse(os.path.join(DOCS, "lurewatch.admx")).getroot()
    checked = 0
    for node in admx.iter():
        order = SCHEMA_ORDER.get(node.tag.split("}")[1])
        if order is None:
            continue
        tags = [child.tag.split("}")[1] for child in node]
        assert all(tag in order for tag in tags), (node.get("name"), tags)
        positions = [order.index(tag) for tag in tags]
        assert positions == sorted(positions), (node.get("name"), tags)
        checked += 1
    assert checked > 20


def test_the_example_policy_file_fixes_what_it_says(lw):
    lw.install(services=["FTP"], quiet=1)
    assert lw.wine("regedit", "/S", lw.winpath(os.path.join(DOCS, "lurewatch-policy.reg")))\
        .returncode == 0
    lw.start()
    wait_listening(23)
    wait_listening(80)
    assert 21 not in listening_ports()
    for command in (FAKE_REPLIES, LISTEN_FTP, LISTEN_HTTP):
        assert menu(lw, "menugrayed", command), command
    assert menu(lw, "menustate", FAKE_REPLIES) and not menu(lw, "menustate", LISTEN_FTP)
    # The collector cannot be found here; the start record names it all the same.
    start = lw.wait_for(lambda: next((r for r in records(default_journal(lw), own=True)
                                      if r["kind"] == "start"), None), 20, "the start record")
    assert (start["syslogServer"], start["syslogPort"], start["syslogTransport"]) == (
        "logs.example.org", 514, "tcp")
    assert start["outputs"] == "journal,syslog,eventlog" and start["heartbeatMinutes"] == 15
