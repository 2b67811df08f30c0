"""The Windows Server persona of the real program: the Replies Like setting
and its menu, and the decoys' replies with it on, met by the clients an
intruder would use (curl, hydra, medusa, a headless chromium, nmap -sV)."""
import os
import re
import subprocess

import pytest

from conftest import (basic, connect, default_journal, exchange, medusa_http_basic,
                      ntlm_v2_matches, peer_bytes, persona_names, records, recv_all, recv_exact,
                      scaled, stored, wait_kind, wait_listening, wait_records, write_lists)

PERSONA_CLASSIC = 40050
PERSONA_WINDOWS = 40051
HOST = persona_names()["label"]  # IIS names the realm after the computer

HTTP_DATE = r"(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct" \
            r"|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT"


def test_replies_like_stores_the_choice_at_once(lw):
    lw.serve([])
    assert stored(lw, "Persona") is None
    for command, value in [(PERSONA_WINDOWS, "windows"), (PERSONA_CLASSIC, "classic"),
                           (PERSONA_WINDOWS, "windows")]:
        assert lw.ctl_ok("cmd", command)
        lw.wait_for(lambda: stored(lw, "Persona") == ("REG_SZ", value), 10, "Persona " + value)
    assert lw.boxes() == []
    assert lw.wait_events(3) == [
        'setting Persona changed from "classic" to "windows" (Options menu)',
        'setting Persona changed from "windows" to "classic" (Options menu)',
        'setting Persona changed from "classic" to "windows" (Options menu)']


# -- HTTP: IIS ---------------------------------------------------------------

def split_reply(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return lines[0], lines[1:], body


def check_iis_401(reply, with_body=True):
    status, headers, body = split_reply(reply)
    assert status == "HTTP/1.1 401 Unauthorized"
    # Windows authentication offered beside Basic, in IIS's order.
    assert headers[:6] == ["Content-Type: text/html", "Server: Microsoft-IIS/8.5",
                           "WWW-Authenticate: Negotiate", "WWW-Authenticate: NTLM",
                           'WWW-Authenticate: Basic realm="%s"' % HOST, "X-Powered-By: ASP.NET"]
    assert re.fullmatch("Date: " + HTTP_DATE, headers[6]), headers[6]
    assert headers[7:] == ["Connection: close", "Content-Length: 1293"]
    if with_body:
        assert len(body) == 1293
        assert body.startswith(b"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"")
        assert b"<h2>401 - Unauthorized: Access is denied due to invalid credentials.</h2>" in body
        assert body.endswith(b"</body>\r\n</html>\r\n")
    else:
        assert body == b""


def check_refusal(reply, status, heading):
    line, headers, body = split_reply(reply)
    assert line == "HTTP/1.1 " + status
    assert headers[:2] == ["Content-Type: text/html; charset=us-ascii",
                           "Server: Microsoft-HTTPAPI/2.0"]
    assert headers[3:] == ["Connection: close", "Content-Length: %d" % len(body)]
    assert ("<BODY><h2>%s</h2>" % heading).encode() in body


LONG_PASSWORD = bytes(range(0x21, 0x7F)) * 3 + b"\x00\xe9:" + b"p" * 20
KIB_USER = b"u" * 700
KIB_PASSWORD = b"q" * 500  # 1201 bytes in all: kept to 1024


def test_iis_reply_and_every_credential_header(lw):
    lw.serve(["HTTP"], persona="windows")
    wait_listening(80)
    cookie = b"Cookie: " + b"c" * 300 + b"\r\n"
    cases = [
        # (request, reply check, [(user, password)])
        (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", None, []),
        (b"GET /a HTTP/1.1\r\nauthorization: Basic " + basic(b"low", b"case") + b"\r\n\r\n", None,
         [(b"low", b"case")]),
        (b"GET /b HTTP/1.1\r\nAUTHORIZATION:   BASIC   " + basic(b"blank", b"s") + b"  \t\r\n\r\n",
         None, [(b"blank", b"s")]),
        (b"GET /c HTTP/1.1\r\n" + cookie + b"User-Agent: " + b"m" * 2000 +
         b"\r\nAuthorization: Basic " + basic(b"after", b"long lines") + b"\r\n\r\n", None,
         [(b"after", b"long lines")]),
        (b"GET /d HTTP/1.1\r\nAuthorization: Basic " + basic(b"admin", LONG_PASSWORD) + b"\r\n\r\n",
         None, [(b"admin", LONG_PASSWORD)]),
        (b"GET /e HTTP/1.1\r\nAuthorization: Basic " + basic(KIB_USER, KIB_PASSWORD) + b"\r\n\r\n",
         None, [(KIB_USER, (KIB_PASSWORD)[:1024 - 701])]),
        # The last Basic header counts; one of another scheme is no credential.
        (b"GET /f HTTP/1.1\r\nAuthorization: Basic " + basic(b"first", b"1") +
         b"\r\nAuthorization: Basic " + basic(b"second", b"2") +
         b"\r\nAuthorization: Digest username=\"third\"\r\n\r\n", None, [(b"second", b"2")]),
        (b"HEAD / HTTP/1.0\r\n\r\n", "head", []),
    ]
    for data, check, creds in cases:
        reply = exchange(80, data)
        check_iis_401(reply, with_body=check != "head")

    recs = wait_records(lw, default_journal(lw), len(cases) + 6)
    auth = [r for r in recs if r["kind"] == "auth-attempt"]
    expected = [c for _, _, cs in cases for c in cs]
    assert [(peer_bytes(r["user"]), peer_bytes(r["password"])) for r in auth] == expected
    requests = [r["request"] for r in recs if r["kind"] == "request"]
    assert requests == ["GET /", "GET /a", "GET /b", "GET /c", "GET /d", "GET /e", "GET /f",
                        "HEAD /"]
    # The list's line is cut, the record's fields are whole.
    line = [e for e in lw.events() if "authorization attempt" in e and "user: uuu" in e][0]
    assert len(line) == 511 - 23


def test_http_listener_refusals(lw):
    lw.serve(["HTTP"], persona="windows")
    wait_listening(80)
    header_block = b"".join(b"X-%d: %s\r\n" % (i, b"v" * 1000) for i in range(70))
    cases = [
        (b"HELLO\r\n\r\n", "400 Bad Request", "Bad Request",
         "HTTP bogus request from 127.0.0.1: HELLO"),
        (b"GET /" + b"u" * 9000 + b" HTTP/1.1\r\n\r\n", "414 Request-URI Too Long",
         "Request URL Too Long",
         "possible overflow attempt via HTTP from 127.0.0.1 (request line is 9014 bytes long)"),
        (b"GET / HTTP/1.1\r\nCookie: " + b"c" * 8200 + b"\r\n\r\n", "400 Bad Request",
         "Bad Request - Header Field Too Long",
         "possible overflow attempt via HTTP from 127.0.0.1 (header line is 8208 bytes long)"),
        (b"GET / HTTP/1.1\r\n" + header_block + b"\r\n", "400 Bad Request",
         "Bad Request - Request Too Long",
         r"possible overflow attempt via HTTP from 127.0.0.1 \(header block is 6\d{4} bytes long\)"),
    ]
    for data, status, heading, line in cases:
        # The rest of the request is read and dropped: the reply is never
        # thrown away by a reset.
        with connect(80) as sock:
            sock.sendall(data)
            sock.settimeout(15)
            reply = b""
            while True:
                chunk = sock.recv(4096)  # a reset raises
                if not chunk:
                    break
                reply += chunk
        check_refusal(reply, status, heading)
        lw.wait_event("^" + (line if line.startswith("possible") and "block" in line
                             else re.escape(line)) + "$")
    # Any well-formed request is asked for credentials, whatever its method.
    check_iis_401(exchange(80, b"OPTIONS / HTTP/1.1\r\n\r\n"))
    lw.wait_event(r"^HTTP bogus request from 127\.0\.0\.1: OPTIONS / HTTP/1\.1$")


def test_fake_replies_off_sends_nothing_whatever_the_persona(lw):
    lw.serve(["HTTP", "Telnet"], quiet=1, persona="windows")
    wait_listening(80)
    auth = b"GET / HTTP/1.1\r\nAuthorization: Basic " + basic(b"a", b"b") + b"\r\n\r\n"
    assert exchange(80, auth) == b""
    with connect(23) as s:
        assert recv_all(s) == b""
    lw.wait_event(r"^HTTP authorization attempt from 127\.0\.0\.1: user: a, password: b$")
    lw.wait_event(r"^Telnet connection from 127\.0\.0\.1$")


def test_persona_applies_from_the_next_connection(lw):
    lw.serve(["HTTP"])
    assert exchange(80, b"GET / HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 401 Unauthorized\r\n\r\n")
    assert lw.ctl_ok("cmd", PERSONA_WINDOWS)
    lw.wait_for(lambda: stored(lw, "Persona") == ("REG_SZ", "windows"), 10, "Persona windows")
    check_iis_401(exchange(80, b"GET / HTTP/1.0\r\n\r\n"))
    assert lw.ctl_ok("cmd", PERSONA_CLASSIC)
    lw.wait_for(lambda: stored(lw, "Persona") == ("REG_SZ", "classic"), 10, "Persona classic")
    assert exchange(80, b"GET / HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 401 Unauthorized\r\n\r\n")


# -- Telnet: the Windows Telnet service ----------------------------------------

OFFER = b"\xff\xfd\x25\xff\xfb\x01\xff\xfb\x03\xff\xfd\x27\xff\xfd\x1f\xff\xfd\x00\xff\xfb\x00"
WELCOME = b"Welcome to Microsoft Telnet Service \r\n\r\nlogin: "
FAILURE = b"\r\nThe handle is invalid.\r\n\r\nLogin Failed\r\n\r\n"


def test_telnet_welcome_three_attempts_then_hang_up(lw):
    lw.serve(["Telnet"], persona="windows")
    wait_listening(23)
    with connect(23) as s:
        assert recv_exact(s, len(OFFER)) == OFFER
        # A client's answers, a window size with NULs among them.
        s.sendall(b"\xff\xfc\x25\xff\xfd\x01\xff\xfd\x03\xff\xfc\x27\xff\xfb\x1f"
                  b"\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0")
        assert recv_exact(s, len(WELCOME)) == WELCOME
        for n, (user, password) in enumerate([(b"Administrator", b"P@ssw0rd"), (b"guest", b""),
                                              (b"root", b"toor")]):
            s.sendall(user + b"\r\n")
            assert recv_exact(s, len(user) + 12) == user + b"\r\npassword: "
            s.sendall(password + b"\r\n")
            if n < 2:
                assert recv_exact(s, len(FAILURE) + 7) == FAILURE + b"login: "
        assert recv_all(s) == FAILURE  # then the close
    lines = lw.wait_events(4)
    assert lines == ["Telnet connection from 127.0.0.1",
                     "Telnet login attempted from 127.0.0.1: user: Administrator, password: P@ssw0rd",
                     "Telnet login attempted from 127.0.0.1: user: guest, password: ",
                     "Telnet login attempted from 127.0.0.1: user: root, password: toor"]


# -- Real clients ----------------------------------------------------------------

USERS = ["Administrator", "svc_backup"]
PASSWORDS = ["Winter2026!", "P@ssw0rd"]


def journal_pairs(lw, kind, count):
    """The (user, password) of the first count journal records of a kind."""
    found = wait_kind(lw, kind, count)
    return [(peer_bytes(r["user"]).decode("latin-1"), peer_bytes(r["password"]).decode("latin-1"))
            for r in found]


def test_curl_anyauth_is_challenged_and_tries_negotiate(lw):
    """Offered Negotiate, NTLM and Basic, curl takes Negotiate, the first, as
    against IIS; without a Kerberos ticket it has nothing to send and stops
    there (curl --ntlm meets the NTLM exchange in the NTLM tests)."""
    lw.serve(["HTTP"], persona="windows")
    wait_listening(80)
    r = subprocess.run(["curl", "-sS", "--max-time", "30", "--anyauth", "-u", "jdoe:Summer#2026",
                        "-o", "/dev/null", "-w", "%{http_code} %{num_connects}",
                        "http://127.0.0.1/owa/"], capture_output=True, timeout=scaled(60))
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"401 2"
    assert lw.wait_for(lambda: [e for e in lw.events() if "request from" in e] == [
        "HTTP request from 127.0.0.1: GET /owa/"] * 2, 20, "two requests")
    assert not [x for x in records(default_journal(lw))
                if x["kind"] in ("auth-attempt", "ntlm-auth")]


def test_hydra_http_get_and_medusa_find_nothing_and_every_pair_is_kept(lw, tmp_path):
    lw.serve(["HTTP"], persona="windows")
    wait_listening(80)
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    pairs = [(u, p) for u in USERS for p in PASSWORDS]
    r = subprocess.run(["hydra", "-I", "-t", "1", "-L", users, "-P", passwords,
                        "http-get://127.0.0.1/"], capture_output=True, timeout=scaled(120),
                       cwd=str(tmp_path))
    out = r.stdout.decode("latin-1")
    assert "0 valid password found" in out, out
    assert sorted(journal_pairs(lw, "auth-attempt", len(pairs))) == sorted(pairs)

    medusa_http_basic(users, passwords, tmp_path)
    found = journal_pairs(lw, "auth-attempt", 2 * len(pairs))[len(pairs):]
    assert sorted(found) == sorted(pairs)


def test_chromium_is_challenged_and_sends_the_credentials_of_its_url(lw, tmp_path):
    lw.serve(["HTTP"], persona="windows")
    wait_listening(80)
    profile = tmp_path / "chromium-profile"
    profile.mkdir()
    args = ["chromium", "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + str(profile), "--dump-dom", "http://operator:Tr0ub4dor&3@127.0.0.1/"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    r = subprocess.run(args, capture_output=True, timeout=scaled(120), stdin=subprocess.DEVNULL)
    # Refused again with its credentials, the browser gives up on the page.
    assert b"ERR_INVALID_AUTH_CREDENTIALS" in r.stderr, r.stderr.decode("latin-1")[-2000:]
    # Offered NTLM, it answers the challenge with the credentials of its URL.
    record = wait_kind(lw, "ntlm-auth")[0]
    assert (record["user"], record["domain"]) == ("operator", "")
    assert ntlm_v2_matches(record["hash"], "Tr0ub4dor&3")
    # The first request came without credentials: the browser waited to be asked.
    kinds = [x["kind"] for x in records(default_journal(lw))]
    assert kinds[:4] == ["request", "request", "request", "ntlm-auth"], kinds


def test_hydra_telnet_finds_nothing_and_every_pair_is_kept(lw, tmp_path):
    """hydra answers each "login: " after a failure with an empty line and so
    falls a step behind, as with the classic replies, and its debug dumps
    interleave with its parent's lines: every logged pair is one hydra was
    given, none twice, the first ones in its order."""
    lw.serve(["Telnet"], persona="windows")
    wait_listening(23)
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    r = subprocess.run(["hydra", "-d", "-I", "-t", "1", "-L", users, "-P", passwords,
                        "telnet://127.0.0.1"], capture_output=True, timeout=scaled(240),
                       cwd=str(tmp_path))
    out = r.stdout.decode("latin-1")
    assert "0 valid password found" in out, out
    assert "[23][telnet]" not in out, "hydra reported a login: " + out
    logged = journal_pairs(lw, "login-attempt", 2)
    assert logged[:2] == [(USERS[0], PASSWORDS[0]), (USERS[0], PASSWORDS[1])]
    everything = [(u, p) for u in USERS for p in PASSWORDS]
    assert all(pair in everything for pair in logged) and len(set(logged)) == len(logged), logged


# nmap's name for each service must be a Microsoft one.
NMAP_PORTS = [21, 23, 25, 80, 110, 143]


def nmap_services():
    r = subprocess.run(["nmap", "-sT", "-sV", "-Pn", "-n", "-p", "21,23,25,80,110,143",
                        "127.0.0.1"], capture_output=True, timeout=scaled(600))
    out = r.stdout.decode("latin-1")
    services = {}
    for line in out.splitlines():
        m = re.match(r"^(\d+)/tcp\s+open\s+(\S+)\s*(.*)$", line)
        if m:
            services[int(m.group(1))] = (m.group(2) + " " + m.group(3)).strip()
    return out, services


_scans = {}


def scan_once(lw):
    """One version scan per worker of the six TCP decoys, persona on."""
    if "result" not in _scans:
        lw.serve(["FTP", "Telnet", "SMTP", "HTTP", "POP3", "IMAP2"], persona="windows")
        _scans["result"] = nmap_services()
    return _scans["result"]


@pytest.mark.parametrize("port", NMAP_PORTS)
def test_nmap_names_a_microsoft_service_and_no_honeypot(lw, port):
    out, services = scan_once(lw)
    assert port in services, out
    assert "honeypot" not in services[port].lower(), out
    assert "microsoft" in services[port].lower(), out
