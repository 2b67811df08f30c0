"""The brute-forcers an intruder would point at the Windows persona's Telnet,
FTP, IMAP, POP3 and SMTP (ncrack, hydra and medusa, each module that fits),
through a relay that records what each puts on the wire: every user name and
password pair that reached the decoy is in the journal, byte for byte, with
the connection it came on, and no tool reports a valid login. Beside them,
what a flood of recipients and bytes the tools never send come to."""
import base64
import re
import subprocess

import pytest

from conftest import (LoggingRelay, connect, default_journal, peer_bytes, records, recv_all,
                      recv_exact, scaled, wait_kind, write_lists)

# A password with a space, which some tools send unquoted to IMAP, and one
# with characters a quoting would have to escape.
USERS = ["Administrator", "svc_backup"]
PASSWORDS = ["p@ss w0rd", 'Wint"er\\26']

PORTS = {"telnet": 23, "ftp": 21, "imap": 143, "pop3": 110, "smtp": 25}
SERVICES = {"telnet": "Telnet", "ftp": "FTP", "imap": "IMAP2", "pop3": "POP3", "smtp": "SMTP"}


def lines_of(stream):
    """A mail or FTP client's lines: each ends at its line feed, a carriage
    return right before it belongs to the line end, any other is kept."""
    return [line[:-1] if line.endswith(b"\r") else line for line in stream.split(b"\n")[:-1]]


def sasl(data):
    """A SASL response's bytes (a client's padding may be missing)."""
    data = data.strip()
    return base64.b64decode(data + b"=" * (-len(data) % 4))


def plain(message):
    """The user and password of a PLAIN message (authzid NUL user NUL pw)."""
    parts = message.split(b"\0")
    return (parts[-2], parts[-1]) if len(parts) >= 3 else (parts[0], parts[1])


def imap_astrings(text):
    """LOGIN's arguments: two astrings when they are a proper pair, otherwise
    the first (or the text to the first space) and all after its space."""
    def astring(at):
        while at < len(text) and text[at:at + 1] == b" ":
            at += 1
        if at >= len(text) or text[at:at + 1] in b"{()":
            return None, at
        if text[at:at + 1] == b'"':
            out, at = b"", at + 1
            while at < len(text):
                c = text[at:at + 1]
                if c == b'"':
                    return out, at + 1
                if c == b"\\" and at + 1 < len(text):
                    at += 1
                    c = text[at:at + 1]
                out, at = out + c, at + 1
            return None, at
        end = text.find(b" ", at)
        end = len(text) if end < 0 else end
        return text[at:end], end
    user, at = astring(0)
    password, end = astring(at) if user is not None else (None, at)
    if password is not None and not text[end:].strip(b" "):
        return user, password
    if user is None:
        first = len(text) - len(text.lstrip(b" "))
        at = text.find(b" ", first)
        at = len(text) if at < 0 else at
        user = text[first:at]
    if text[at:at + 1] == b" ":
        at += 1
    return user, text[at:]


def mail_pairs(stream, service):
    """The pairs a mail or FTP client sent: USER and PASS, IMAP's LOGIN, and
    SASL PLAIN and LOGIN exchanges, with or without an initial response."""
    pairs, user, pending = [], None, None
    for line in lines_of(stream):
        if pending is not None:  # the responses of a SASL exchange
            if line == b"*":
                pending = None
            elif pending[0] == "PLAIN":
                pairs.append(plain(sasl(line)))
                pending = None
            elif pending[1] is None:
                pending = ("LOGIN", sasl(line))
            else:
                pairs.append((pending[1], sasl(line)))
                pending = None
            continue
        words = line.split(b" ")
        if service == "imap":
            words = words[1:]  # after the tag
        verb = words[0].upper() if words else b""
        rest = b" ".join(words[1:])
        if verb == b"USER":
            user = rest
        elif verb == b"PASS" and user is not None:
            pairs.append((user, rest))
            user = None
        elif verb == b"LOGIN" and service == "imap":
            pairs.append(imap_astrings(rest))
        elif verb in (b"AUTH", b"AUTHENTICATE") and len(words) > 1:
            mechanism = words[1].upper().decode("latin-1")
            initial = words[2] if len(words) > 2 else None
            if mechanism == "PLAIN" and initial:
                pairs.append(plain(sasl(initial)))
            elif mechanism == "PLAIN":
                pending = ("PLAIN", None)
            elif mechanism == "LOGIN":
                pending = ("LOGIN", sasl(initial) if initial else None)
    return pairs


def telnet_pairs(stream):
    """The pairs a Telnet client typed: its commands taken out, lines ended
    at a carriage return (with the line feed or NUL after it), a line feed
    or a NUL, an empty name brings a new prompt, three attempts at most."""
    typed, i = b"", 0
    while i < len(stream):
        b = stream[i]
        if b != 0xFF:
            typed += bytes([b])
            i += 1
        elif i + 1 < len(stream) and stream[i + 1] == 0xFF:
            typed += b"\xff"
            i += 2
        elif i + 1 < len(stream) and stream[i + 1] == 0xFA:
            end = stream.find(b"\xff\xf0", i + 2)
            i = len(stream) if end < 0 else end + 2
        elif i + 1 < len(stream) and 0xFB <= stream[i + 1] <= 0xFE:
            i += 3
        else:
            i += 2
    lines = re.split(b"\r[\n\0]?|\n|\0", typed)[:-1]
    pairs, user = [], None
    for line in lines:
        if user is None:
            if line:
                user = line
        else:
            pairs.append((user, line))
            user = None
    return pairs[:3]


def ncrack(service, port, users, passwords):
    return ["ncrack", "-v", "-U", users, "-P", passwords, "-g", "CL=1",
            "%s://127.0.0.1:%d" % (service, port)]


def hydra(service, port, users, passwords, option=None):
    target = "%s://127.0.0.1:%d" % (service, port) + ("/" + option if option else "")
    return ["hydra", "-I", "-t", "1", "-L", users, "-P", passwords, target]


def medusa(service, port, users, passwords):
    return ["medusa", "-h", "127.0.0.1", "-n", str(port), "-U", users, "-P", passwords,
            "-M", service, "-t", "1"]


CASES = [
    ("ncrack", "telnet", None), ("hydra", "telnet", None), ("medusa", "telnet", None),
    ("ncrack", "ftp", None), ("hydra", "ftp", None), ("medusa", "ftp", None),
    ("ncrack", "imap", None), ("hydra", "imap", None), ("hydra", "imap", "PLAIN"),
    ("medusa", "imap", None),
    ("ncrack", "pop3", None), ("hydra", "pop3", None), ("medusa", "pop3", None),
    ("hydra", "smtp", None), ("hydra", "smtp", "PLAIN"), ("medusa", "smtp", None),
]


def reported_a_login(tool, out):
    if tool == "ncrack":
        return "Discovered credentials" in out
    if tool == "hydra":
        return not re.search(r"\b0 valid passwords? found", out) or "login:" in out
    return "ACCOUNT FOUND" in out or "[SUCCESS]" in out


@pytest.mark.parametrize("tool,service,option", CASES,
                         ids=["%s-%s%s" % (t, s, "-" + o if o else "") for t, s, o in CASES])
def test_every_try_on_the_wire_is_recorded(lw, tmp_path, tool, service, option):
    lw.serve([SERVICES[service]], persona="windows")
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    relay = LoggingRelay(PORTS[service])
    try:
        if tool == "ncrack":
            args = ncrack(service, relay.port, users, passwords)
        elif tool == "hydra":
            args = hydra(service, relay.port, users, passwords, option)
        else:
            args = medusa(service, relay.port, users, passwords)
        r = subprocess.run(args, capture_output=True, timeout=scaled(240), cwd=str(tmp_path),
                           stdin=subprocess.DEVNULL)
    finally:
        relay.close()
    out = r.stdout.decode("latin-1")
    assert not reported_a_login(tool, out), out + r.stderr.decode("latin-1")
    on_wire = sorted((relay.ports[n], u, p) for n, stream in relay.sent().items()
                     for u, p in (telnet_pairs(stream) if service == "telnet"
                                  else mail_pairs(stream, service)))
    assert on_wire, relay.sent()
    # hydra's telnet module falls a prompt behind after each failure (as
    # against any telnetd) and types names at the password prompt.
    if (tool, service) != ("hydra", "telnet"):
        tried = {(u.encode(), p.encode()) for u in USERS for p in PASSWORDS}
        assert {(u, p) for _, u, p in on_wire} <= tried, on_wire
    logged = wait_kind(lw, "login-attempt", len(on_wire), timeout=20)
    assert sorted((x["peerPort"], peer_bytes(x["user"]), peer_bytes(x["password"]))
                  for x in logged) == on_wire
    # Every connection the relay made reached the decoy and was logged.
    connections = [x for x in records(default_journal(lw)) if x["kind"] == "connection"]
    assert sorted(x["peerPort"] for x in connections) == sorted(relay.ports.values())


def test_smtp_flood_of_recipients_ends_at_the_limit(lw):
    """One message, recipients without end (sent without waiting, as a
    pipelining client does): 200 refused as relays, then "too many" until
    the connection is ended, each of them recorded."""
    lw.serve(["SMTP"], persona="windows")
    with connect(25) as s:
        s.sendall(b"EHLO x\r\nMAIL FROM:<a@b.example>\r\n" +
                  b"".join(b"RCPT TO:<v%d@c.example>\r\n" % i for i in range(1000)))
        replies = lines_of(recv_all(s, timeout=60))
    assert replies.count(b"550 5.7.54 SMTP; Unable to relay recipient in non-accepted domain") \
        == 200
    assert replies.count(b"452 4.5.3 Too many recipients") == 5
    assert replies[-1] == b"421 4.7.0 Too many errors on this connection, closing transmission " \
        b"channel"
    relays = wait_kind(lw, "relay-attempt", 205)
    assert [x["request"] for x in relays] == [
        "MAIL FROM:<a@b.example> RCPT TO:<v%d@c.example>" % i for i in range(205)]
    assert [relays[i]["line"].endswith("refused as too many recipients: MAIL FROM:<a@b.example> "
                                       "RCPT TO:<v%d@c.example>" % i) for i in range(195, 205)] \
        == [False] * 5 + [True] * 5


def test_ftp_keeps_a_lone_carriage_return(lw):
    lw.serve(["FTP"], persona="windows")
    with connect(21) as s:
        assert recv_exact(s, 27) == b"220 Microsoft FTP Service\r\n"
        s.sendall(b"USER a\0b\rPASS c\rUSER d\0\r\nPASS e\rf\r\n")
        assert recv_exact(s, 23 + 25) == b"331 Password required\r\n530 User cannot log in.\r\n"
    logged = wait_kind(lw, "login-attempt", 1)
    assert (peer_bytes(logged[0]["user"]), peer_bytes(logged[0]["password"])) == \
        (b"a\0b\rPASS c\rUSER d\0", b"e\rf")
