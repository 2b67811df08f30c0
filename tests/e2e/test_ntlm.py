"""NTLM on the Windows Server persona's services, met by real clients: curl's
NTLM for HTTP and its SASL NTLM for SMTP, POP3 and IMAP, impacket's
mssqlclient with Windows authentication, and nmap's ntlm-info scripts, which
must all print the same host. Every try's user, domain and workstation are in
the journal byte for byte, and its hash line is checked here against the
password the client used."""

import base64
import re
import struct
import subprocess

import pytest
from conftest import (connect, ntlm_v2_matches, persona_names, peer_bytes, recv_all, recv_exact,
                      scaled, wait_kind)


def check_v2(record, user, domain, password, common=None):
    assert record["kind"] == "ntlm-auth"
    assert peer_bytes(record["user"]) == user.encode()
    assert peer_bytes(record["domain"]) == domain.encode()
    assert record["ntlmVersion"] == "v2"
    line = record["hash"]
    assert re.fullmatch(r"[^:]*::[^:]*:[0-9a-f]{16}:[0-9a-f]{32}:[0-9a-f]+", line), line
    assert line.startswith("%s::%s:" % (user, domain))
    assert ntlm_v2_matches(line, password)
    assert not ntlm_v2_matches(line, password + "x")
    assert record.get("password") == common


def curl(*args, timeout=60):
    return subprocess.run(["curl", "-sS", "--max-time", "30"] + list(args), capture_output=True,
                          timeout=scaled(timeout))


def challenges(records):
    return [r["hash"].split(":")[3] for r in records]


def test_curl_http_ntlm_is_challenged_recorded_and_refused(lw):
    lw.serve(["HTTP"], persona="windows")
    tries = [("CORP\\jdoe", "Summer#2026", None), ("bob", "letmein", "letmein")]
    for user, password, _ in tries:
        r = curl("--ntlm", "-u", "%s:%s" % (user, password), "-o", "/dev/null",
                 "-w", "%{http_code} %{num_connects}", "http://127.0.0.1/owa/")
        assert r.returncode == 0, r.stderr
        assert r.stdout == b"401 1"  # the exchange on one connection, then refused
    got = wait_kind(lw, "ntlm-auth", 2)
    for record, (user, password, common) in zip(got, tries):
        domain, _, name = user.rpartition("\\")
        check_v2(record, name, domain, password, common)
        assert record["service"] == "HTTP" and record["localPort"] == 80
    # A fresh challenge for every exchange.
    assert len(set(challenges(got))) == 2
    events = [e for e in lw.events() if "NTLM" in e]
    assert re.fullmatch(r"HTTP NTLM authentication attempted from 127\.0\.0\.1: user: "
                        r"CORP\\jdoe, workstation: [^,]*, NTLMv2", events[0]), events
    assert events[1].endswith(", NTLMv2, password: letmein"), events


def raw_http(token, scheme="NTLM"):
    with connect(80) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: " + scheme.encode() + b" " +
                  base64.b64encode(token) + b"\r\n\r\n")
        return recv_all(s)


NEGOTIATE = b"NTLMSSP\0\1\0\0\0" + struct.pack("<I", 0xa2088207) + b"\0" * 16


def challenge_of(reply, scheme="NTLM"):
    m = re.search(rb"\r\nWWW-Authenticate: " + scheme.encode() + rb" ([A-Za-z0-9+/=]+)\r\n", reply)
    assert m, reply[:400]
    return base64.b64decode(m.group(1))


def av_pairs(challenge):
    length, _, offset = struct.unpack_from("<HHI", challenge, 40)
    info, pairs, at = challenge[offset:offset + length], {}, 0
    while True:
        kind, size = struct.unpack_from("<HH", info, at)
        if kind == 0:
            return pairs
        pairs[kind] = info[at + 4:at + 4 + size]
        at += 4 + size


def test_challenge_names_the_persona_host_and_lying_messages_are_refused(lw):
    lw.serve(["HTTP"], persona="windows", sensor="Web01")
    names = persona_names("Web01")
    with connect(80) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Negotiate " +
                  base64.b64encode(NEGOTIATE) + b"\r\n\r\n")
        s.settimeout(scaled(15))
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(65536)
        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
        body = head.partition(b"\r\n\r\n")[2]
        body += recv_exact(s, length - len(body))
        assert len(body) == 1293
        challenge = challenge_of(head, "Negotiate")
        assert b"Connection: close" not in head
        assert challenge[:12] == b"NTLMSSP\0\2\0\0\0"
        assert challenge[48:56] == bytes([6, 3, 0x80, 0x25, 0, 0, 0, 15])  # 6.3.9600
        pairs = av_pairs(challenge)
        assert pairs[1].decode("utf-16-le") == names["netbios"] == "WEB01"
        assert pairs[2].decode("utf-16-le") == names["netbiosDomain"]
        assert pairs[3].decode("utf-16-le") == names["dns"]
        assert pairs[4].decode("utf-16-le") == names["dnsDomain"]
        assert pairs[5].decode("utf-16-le") == names["dnsDomain"]
        assert len(pairs[7]) == 8
        # A null session on the same connection: recorded as anonymous and
        # refused with the first 401, which closes.
        anonymous = (b"NTLMSSP\0\3\0\0\0" + struct.pack("<HHI", 1, 1, 64) +
                     struct.pack("<HHI", 0, 0, 65) * 5 + struct.pack("<I", 0x801) + b"\0")
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Negotiate " +
                  base64.b64encode(anonymous) + b"\r\n\r\n")
        rest = recv_all(s)
        assert rest.startswith(b"HTTP/1.1 401 Unauthorized\r\n"), rest[:200]
        assert b"WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n" in rest
    record = wait_kind(lw, "ntlm-auth")[0]
    assert (record["ntlmVersion"], record["user"], record["domain"]) == ("anonymous", "", "")
    assert "hash" not in record
    # An AUTHENTICATE whose user name points past its end, one with no
    # challenge before it, and bytes that are no NTLM: each logged as a bogus
    # request and refused with IIS's 401; the service carries on.
    lying = (b"NTLMSSP\0\3\0\0\0" + struct.pack("<HHI", 24, 24, 64) * 2 +
             struct.pack("<HHI", 0, 0, 0) + struct.pack("<HHI", 200, 200, 64) +
             struct.pack("<HHI", 0, 0, 0) * 2 + struct.pack("<I", 0x201) + b"\x11" * 48)
    for token in (lying, b"\x60\x28\x06\x06+\x06\x01\x05\x05\x02"):
        reply = raw_http(token)
        assert reply.startswith(b"HTTP/1.1 401 Unauthorized\r\n"), reply[:200]
        assert b"WWW-Authenticate: NTLM\r\n" in reply
    bogus = wait_kind(lw, "bad-request", 2)
    assert all(b["service"] == "HTTP" for b in bogus)
    assert len(wait_kind(lw, "request", 4)) == 4
    assert len(wait_kind(lw, "ntlm-auth")) == 1


@pytest.mark.parametrize("service,url,port", [
    ("SMTP", "smtp://127.0.0.1/", 25),
    ("POP3", "pop3://127.0.0.1/", 110),
    ("IMAP2", "imap://127.0.0.1/", 143),
])
def test_curl_sasl_ntlm(lw, service, url, port):
    lw.serve([service], persona="windows")
    args = ["--login-options", "AUTH=NTLM", "-u", "CORP\\mailuser:Pa55word!", url]
    if service == "SMTP":
        args = ["--mail-from", "a@example.com", "--mail-rcpt", "b@example.org", "-T", "-"] + args
    r = subprocess.run(["curl", "-sS", "--max-time", "30"] + args, input=b"hi\r\n",
                       capture_output=True, timeout=scaled(60))
    assert r.returncode == 67, r.stderr  # the login was refused
    record = wait_kind(lw, "ntlm-auth")[0]
    check_v2(record, "mailuser", "CORP", "Pa55word!")
    assert record["service"] == service and record["localPort"] == port


def nmap_script(script, port):
    r = subprocess.run(["nmap", "-sT", "-Pn", "-n", "-p", str(port), "--script", script,
                        "127.0.0.1"], capture_output=True, timeout=scaled(120))
    return r.stdout.decode("latin-1")


def test_nmap_ntlm_info_prints_one_host_everywhere(lw):
    lw.serve(["Telnet", "SMTP", "HTTP", "POP3", "IMAP2"], persona="windows", sensor="mail7")
    names = persona_names("mail7")
    scripts = [("http-ntlm-info", 80), ("smtp-ntlm-info", 25), ("pop3-ntlm-info", 110),
               ("imap-ntlm-info", 143), ("telnet-ntlm-info", 23)]
    infos = []
    for script, port in scripts:
        out = nmap_script(script, port)
        info = dict(re.findall(r"\|_?\s+([A-Za-z_]+): (.*)", out))
        assert info.get("Target_Name") == names["netbiosDomain"], out
        assert info.get("NetBIOS_Computer_Name") == "MAIL7", out
        assert info.get("DNS_Computer_Name") == names["dns"], out
        assert info.get("Product_Version") == "6.3.9600", out
        infos.append(info)
    assert all(i == infos[0] for i in infos), infos


MSSQLCLIENT = "/usr/share/doc/python3-impacket/examples/mssqlclient.py"


def test_impacket_mssqlclient_windows_auth(lw):
    """The persona host's SQL Server 2017 takes the NTLM of an integrated
    login in SSPI tokens and refuses it as an untrusted domain's."""
    lw.serve(["MSSQL"], persona="windows", sensor="SQL01")
    r = subprocess.run(["/usr/bin/python3", MSSQLCLIENT, "-windows-auth",
                        "CORP/svc_sql:Winter2026!@127.0.0.1"],
                       capture_output=True, timeout=scaled(60), stdin=subprocess.DEVNULL)
    out = (r.stdout + r.stderr).decode("utf-8", "replace")
    assert ("Login failed. The login is from an untrusted domain and cannot be used with "
            "Integrated authentication.") in out, out
    assert "SQL01" in out, out
    record = wait_kind(lw, "ntlm-auth")[0]
    check_v2(record, "svc_sql", "CORP", "Winter2026!")
    assert record["service"] == "MSSQL" and record["localPort"] == 1433
    login = wait_kind(lw, "sql-login")[0]
    assert login["authentication"] == "Windows"


def test_mssql_prelogin_gives_the_profile_version(lw):
    lw.serve(["MSSQL"], persona="windows")
    options = b"\x00\x00\x0b\x00\x06" + b"\x01\x00\x11\x00\x01" + b"\xff"
    payload = options + b"\x09\x00\x00\x00\x00\x00" + b"\x00"
    with connect(1433) as s:
        s.sendall(struct.pack(">BBHHBB", 0x12, 1, 8 + len(payload), 0, 1, 0) + payload)
        s.settimeout(scaled(15))
        reply = s.recv(4096)
    # SQL Server 2017: 14.0.1000.169.
    assert bytes([14, 0, 0x03, 0xE8, 0x00, 0xA9]) in reply, reply.hex()


def telnet_auth(kind, token):
    """The client's IS command carrying an NTLM message (kind 0 NEGOTIATE,
    2 AUTHENTICATE), IACs in it escaped."""
    data = bytes([0, 0x0F, 0, kind]) + struct.pack("<II", len(token), 2) + token
    return b"\xff\xfa\x25" + data.replace(b"\xff", b"\xff\xff") + b"\xff\xf0"


def test_telnet_ntlm_with_impacket_messages(lw):
    """The Windows Telnet service's NTLM, driven with the messages impacket's
    NTLM client makes: SEND offered to a client that will authenticate, the
    CHALLENGE in a REPLY, the AUTHENTICATE recorded and rejected, then the
    login prompt as for any client."""
    from impacket import ntlm
    lw.serve(["Telnet"], persona="windows")
    with connect(23) as s:
        s.settimeout(scaled(15))
        offer = recv_exact(s, 21)
        assert offer.startswith(b"\xff\xfd\x25")
        s.sendall(b"\xff\xfb\x25")  # WILL AUTHENTICATION, the rest left unanswered
        assert recv_exact(s, 8) == b"\xff\xfa\x25\x01\x0f\x00\xff\xf0"  # SEND NTLM
        type1 = ntlm.getNTLMSSPType1("KALI", "CORP")
        s.sendall(telnet_auth(0, type1.getData()))
        reply = b""
        while not reply.endswith(b"\xff\xf0"):
            reply += s.recv(4096)
        data = reply[3:-2].replace(b"\xff\xff", b"\xff")
        assert data[:4] == b"\x02\x0f\x00\x01"  # REPLY NTLM CHALLENGE
        size, kind = struct.unpack_from("<II", data, 4)
        assert kind == 2 and size == len(data) - 12
        type3, _ = ntlm.getNTLMSSPType3(type1, data[12:], "tel_user", "Autumn#77", "CORP")
        s.sendall(telnet_auth(2, type3.getData()))
        rest = b""
        while b"login: " not in rest:
            chunk = s.recv(4096)
            assert chunk, rest
            rest += chunk
        assert rest.startswith(b"\xff\xfa\x25\x02\x0f\x00\x04")  # REJECT
        assert b"Welcome to Microsoft Telnet Service" in rest
    record = wait_kind(lw, "ntlm-auth")[0]
    check_v2(record, "tel_user", "CORP", "Autumn#77")
    assert record["workstation"] == "KALI" and record["service"] == "Telnet"


def http_ntlm(negotiate, make_authenticate):
    """One NTLM exchange on one HTTP connection: the NEGOTIATE's bytes, then
    the AUTHENTICATE made from the CHALLENGE; returns the last reply."""
    with connect(80) as s:
        s.settimeout(scaled(15))
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: NTLM " +
                  base64.b64encode(negotiate) + b"\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(65536)
        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
        recv_exact(s, length - len(head.partition(b"\r\n\r\n")[2]))
        authenticate = make_authenticate(challenge_of(head))
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: NTLM " +
                  base64.b64encode(authenticate) + b"\r\n\r\n")
        return recv_all(s)


@pytest.mark.parametrize("ess", [False, True])
def test_ntlm_v1_line_and_common_password(lw, ess):
    """impacket's NTLMv1, plain or with extended session security: the line
    of mode 5500 and the common password found with the system's DES."""
    from impacket import ntlm
    lw.serve(["HTTP"], persona="windows")
    type1 = ntlm.getNTLMSSPType1("OLDPC", "CORP", use_ntlmv2=False)
    if not ess:
        type1["flags"] &= ~ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
    reply = http_ntlm(type1.getData(), lambda challenge: ntlm.getNTLMSSPType3(
        type1, challenge, "olduser", "password", "CORP", use_ntlmv2=False)[0].getData())
    assert reply.startswith(b"HTTP/1.1 401 Unauthorized\r\n")
    record = wait_kind(lw, "ntlm-auth")[0]
    assert (record["user"], record["domain"], record["ntlmVersion"]) == ("olduser", "CORP", "v1")
    assert record["password"] == "password"
    user, empty, domain, lm, nt, challenge = record["hash"].split(":")
    assert (user, empty, domain) == ("olduser", "", "CORP")
    assert len(lm) == len(nt) == 48 and len(challenge) == 16
    assert (lm[16:] == "0" * 32) == ess  # the client's challenge and zeros with ESS
