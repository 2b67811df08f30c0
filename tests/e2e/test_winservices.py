"""FTP, SMTP, POP3 and IMAP2 of the real program with the Windows Server
persona, met by the clients an intruder would use: curl, hydra and medusa.
Every credential a client sends reaches the journal byte for byte, every
login fails, and a relay offered over SMTP is recorded and refused."""
import re
import subprocess

import pytest

from conftest import (connect, default_journal, peer_bytes, persona_names, records, scaled,
                      write_lists)

SERVICES = ["FTP", "SMTP", "POP3", "IMAP2"]
PORTS = {"FTP": 21, "SMTP": 25, "POP3": 110, "IMAP2": 143}


def logins(lw, service):
    """The (user, password) bytes of the service's login attempts so far."""
    return [(peer_bytes(r["user"]), peer_bytes(r["password"]))
            for r in records(default_journal(lw))
            if r["kind"] == "login-attempt" and r["service"] == service and "password" in r]


def wait_logins(lw, service, count, timeout=30):
    return lw.wait_for(lambda: (lambda got: got if len(got) >= count else None)(logins(lw, service)),
                       timeout, "%d %s login records (have %r)" % (count, service,
                                                                    logins(lw, service)))


def greeting(port):
    with connect(port) as s:
        s.settimeout(scaled(10))
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data


def test_greetings(lw):
    lw.serve(SERVICES, persona="windows")
    assert greeting(21) == b"220 Microsoft FTP Service\r\n"
    assert greeting(110) == b"+OK The Microsoft Exchange POP3 service is ready.\r\n"
    assert greeting(143) == b"* OK The Microsoft Exchange IMAP4 service is ready.\r\n"
    host = persona_names()["dns"].encode()
    assert re.fullmatch(rb"220 " + re.escape(host) + rb" Microsoft ESMTP MAIL Service ready at "
                        rb"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9]\d? "
                        rb"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                        rb"\d\d:\d\d:\d\d [+-]\d{4}\r\n", greeting(25))
    lw.wait_events(4)
    assert sorted(e for e in lw.events() if " connection from " in e) == sorted(
        "%s connection from 127.0.0.1" % name for name in SERVICES)


def test_fake_replies_off_sends_nothing(lw):
    lw.serve(SERVICES, quiet=1, persona="windows")
    for name in SERVICES:
        with connect(PORTS[name]) as s:
            s.sendall(b"USER administrator\r\n")
            s.settimeout(scaled(15))
            # Nothing is sent; the close is a reset.
            with pytest.raises(ConnectionResetError):
                s.recv(100)
    lw.wait_events(4)
    assert sorted(lw.events()) == sorted("%s connection from 127.0.0.1" % name
                                         for name in SERVICES)


def curl(*args, timeout=60):
    return subprocess.run(["curl", "-sS", "--max-time", "30"] + list(args), capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


# Names and passwords as a client puts them in a URL (percent-encoded), and
# the bytes that must arrive.
USER_URL, USER = "adm%C3%AFn.1", b"adm\xc3\xafn.1"
PASSWORD_URL, PASSWORD = "p%40ss%3Aw%20rd%22%5C", b'p@ss:w rd"\\'


def test_curl_logins_are_recorded_and_refused(lw, tmp_path):
    lw.serve(SERVICES, persona="windows")
    userinfo = "%s:%s" % (USER_URL, PASSWORD_URL)
    raw = (USER + b":" + PASSWORD).decode("utf-8")  # --user takes them as they are
    mail = ["--mail-from", "a@example.com", "--mail-rcpt", "b@example.org", "-T", "-"]
    cases = [
        ("FTP", ["ftp://%s@127.0.0.1/" % userinfo], PASSWORD),
        ("SMTP", ["smtp://127.0.0.1/", "--user", raw, "--login-options", "AUTH=LOGIN"] + mail,
         PASSWORD),
        ("SMTP", ["smtp://127.0.0.1/", "--user", raw, "--login-options", "AUTH=PLAIN"] + mail,
         PASSWORD),
        # Left to choose, curl takes NTLM, which Exchange offers first (the
        # NTLM tests meet it); here the credentials go as they are.
        ("POP3", ["pop3://%s@127.0.0.1/" % userinfo, "--login-options", "AUTH=PLAIN"], PASSWORD),
        # IMAP's LOGIN command is met by hydra and medusa below.
        ("IMAP2", ["imap://%s@127.0.0.1/" % userinfo, "--login-options", "AUTH=PLAIN"],
         PASSWORD),
    ]
    expected = {}
    for service, args, password in cases:
        r = curl(*args)
        assert r.returncode == 67, (args, r.stderr)  # login denied
        expected.setdefault(service, []).append((USER, password))
    for service, pairs in expected.items():
        assert wait_logins(lw, service, len(pairs)) == pairs
    lines = [e for e in lw.events() if "login attempted" in e]
    assert "FTP login attempted from 127.0.0.1: user: adm\xc3\xafn.1, password: " \
           'p@ss:w rd"\\x5c' in lines, lines


def test_relay_probe_is_an_intrusion_of_its_own(lw, tmp_path):
    lw.serve(SERVICES, persona="windows")
    r = curl("smtp://127.0.0.1/", "--mail-from", "spam@example.com", "--mail-rcpt",
             "victim@example.org", "-T", "-")
    assert r.returncode == 55, r.stderr  # the recipient was refused
    relay = lw.wait_for(lambda: [x for x in records(default_journal(lw))
                                 if x["kind"] == "relay-attempt"], 30, "a relay record")
    assert len(relay) == 1
    assert relay[0]["service"] == "SMTP" and relay[0]["localPort"] == 25
    assert relay[0]["request"] == "MAIL FROM:<spam@example.com> RCPT TO:<victim@example.org>"
    assert lw.wait_event("SMTP relay attempt from 127.0.0.1: ") == (
        "SMTP relay attempt from 127.0.0.1: MAIL FROM:<spam@example.com> "
        "RCPT TO:<victim@example.org>")


USERS = ["administrator", "svc_backup"]
PASSWORDS = ["Winter2026!", "p4ss word"]


def expected_pairs():
    return sorted((u.encode(), p.encode()) for u in USERS for p in PASSWORDS)


@pytest.mark.parametrize("service,module", [("FTP", "ftp"), ("SMTP", "smtp"), ("POP3", "pop3"),
                                            ("IMAP2", "imap")])
def test_hydra(lw, tmp_path, service, module):
    lw.serve(SERVICES, persona="windows")
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    r = subprocess.run(["hydra", "-I", "-t", "1", "-L", users, "-P", passwords,
                        "%s://127.0.0.1" % module], capture_output=True, timeout=scaled(240),
                       cwd=str(tmp_path), stdin=subprocess.DEVNULL)
    out = r.stdout.decode("latin-1") + r.stderr.decode("latin-1")
    assert "0 valid password" in out, out
    assert "login:" not in out, "hydra reported a login: " + out
    got = wait_logins(lw, service, len(USERS) * len(PASSWORDS))
    assert sorted(got) == expected_pairs(), out


@pytest.mark.parametrize("service,module", [("FTP", "ftp"), ("SMTP", "smtp"), ("POP3", "pop3"),
                                            ("IMAP2", "imap")])
def test_medusa(lw, tmp_path, service, module):
    lw.serve(SERVICES, persona="windows")
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    r = subprocess.run(["medusa", "-h", "127.0.0.1", "-U", users, "-P", passwords, "-M", module,
                        "-t", "1"], capture_output=True, timeout=scaled(240), cwd=str(tmp_path),
                       stdin=subprocess.DEVNULL)
    out = r.stdout.decode("latin-1") + r.stderr.decode("latin-1")
    assert "ACCOUNT FOUND" not in out and "[SUCCESS]" not in out, out
    got = wait_logins(lw, service, len(USERS) * len(PASSWORDS))
    assert sorted(got) == expected_pairs(), out


def test_ipv6_peers(lw):
    lw.serve(SERVICES, persona="windows")
    r = curl("-6", "smtp://[::1]/", "--user", "carol:pw6", "--login-options", "AUTH=PLAIN",
             "--mail-from", "a@example.com", "--mail-rcpt", "b@example.org", "-T", "-", "-v")
    assert r.returncode == 67, r.stderr
    assert b"< 250-%s Hello [::1]" % persona_names()["dns"].encode() in r.stderr, r.stderr
    assert wait_logins(lw, "SMTP", 1) == [(b"carol", b"pw6")]
    assert lw.wait_event("SMTP login attempted") == (
        "SMTP login attempted from ::1: user: carol, password: pw6")
    record = [x for x in records(default_journal(lw)) if x["kind"] == "login-attempt"][0]
    assert record["peer"] == "::1" and record["localPort"] == 25
