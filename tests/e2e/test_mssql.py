"""The SQL Server decoy of the real program: the exact PRELOGIN and refusal
bytes, logins from FreeTDS tsql and impacket's mssqlclient recorded byte for
byte, the old TDS 4.2 login of hydra, nmap's SQL Server scripts, and what it
does with Fake Replies off and with garbage."""
import re
import struct
import subprocess

from conftest import (connect, peer_bytes, recv_all, recv_exact, scaled, wait_kind)

MSSQLCLIENT = "/usr/share/doc/python3-impacket/examples/mssqlclient.py"

# The PRELOGIN reply of SQL Server 2022 (16.0.1000.6) that offers no
# encryption: VERSION, ENCRYPTION, INSTOPT, THREADID (empty), and MARS only
# for a client that asked about it.
PRELOGIN_REPLY = bytes.fromhex(
    "0401002500000100"
    "0000150006" "01001b0001" "02001c0001" "03001d0000" "ff"
    "100003e80006" "02" "00")
PRELOGIN_MARS_REPLY = bytes.fromhex(
    "0401002b00000100"
    "00001a0006" "0100200001" "0200210001" "0300220000" "0400220001" "ff"
    "100003e80006" "02" "00" "00")



def packet(kind, payload, status=1):
    return struct.pack(">BBHHBB", kind, status, 8 + len(payload), 0, 1, 0) + payload


def prelogin(mars=False):
    # VERSION and ENCRYPTION (off), and MARS (off) when asked for.
    if mars:
        options = (b"\x00\x00\x10\x00\x06" + b"\x01\x00\x16\x00\x01" +
                   b"\x04\x00\x17\x00\x01" + b"\xff")
        return packet(0x12, options + b"\x09\x00\x00\x00\x00\x00" + b"\x00" + b"\x00")
    options = b"\x00\x00\x0b\x00\x06" + b"\x01\x00\x11\x00\x01" + b"\xff"
    return packet(0x12, options + b"\x09\x00\x00\x00\x00\x00" + b"\x00")


def scramble(text):
    out = bytearray()
    for b in text.encode("utf-16-le"):
        out.append((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5)
    return bytes(out)


def login7(user, password, host="WS7", app="probe", server="DB1", database="payroll",
           version=0x74000004):
    """A LOGIN7 message as a TDS 7.4 client builds it."""
    texts = [host.encode("utf-16-le"), user.encode("utf-16-le"), scramble(password),
             app.encode("utf-16-le"), server.encode("utf-16-le"), b"", b"",
             "us_english".encode("utf-16-le"), database.encode("utf-16-le")]
    offset = 94
    pairs = b""
    data = b""
    for t in texts:
        pairs += struct.pack("<HH", offset + len(data), len(t) // 2)
        data += t
    fixed = struct.pack("<IIIIII", 0, version, 4096, 7, 1234, 0) + bytes([0xE0, 0x03, 0, 0])
    fixed += struct.pack("<iI", 0, 0x409) + pairs + b"\x00" * 6
    fixed += struct.pack("<HHHHHHI", offset + len(data), 0, offset + len(data), 0,
                         offset + len(data), 0, 0)
    body = fixed + data
    body = struct.pack("<I", len(body)) + body[4:]
    return packet(0x10, body)


def refusal_text(reply):
    """The message of the ERROR token of a TDS 7.x reply, and the reply's check."""
    assert reply[:2] == b"\x04\x01" and struct.unpack(">H", reply[2:4])[0] == len(reply)
    assert reply[8] == 0xAA
    length = struct.unpack("<H", reply[9:11])[0]
    token = reply[11:11 + length]
    number, state, cls, chars = struct.unpack("<IBBH", token[:8])
    assert (number, state, cls) == (18456, 1, 14)
    message = token[8:8 + 2 * chars].decode("utf-16-le")
    rest = token[8 + 2 * chars:]
    server = rest[1:1 + 2 * rest[0]].decode("utf-16-le")
    assert rest[1 + 2 * rest[0]:] == b"\x00" + struct.pack("<I", 1)
    done = reply[11 + length:]
    assert done == b"\xfd\x02\x00\x00\x00" + b"\x00" * 8
    return message, server


def test_prelogin_and_refusal_bytes(lw):
    """The replies on the wire, and one record with every field of the login."""
    lw.serve(["MSSQL"])
    with connect(1433) as s:
        s.sendall(prelogin(mars=True))
        assert recv_exact(s, len(PRELOGIN_MARS_REPLY)) == PRELOGIN_MARS_REPLY
        s.sendall(prelogin())
        assert recv_exact(s, len(PRELOGIN_REPLY)) == PRELOGIN_REPLY
        s.sendall(login7("sa", "Secr3t!\"\\x"))
        reply = recv_all(s)
    message, server = refusal_text(reply)
    assert message == "Login failed for user 'sa'."
    assert re.match(r"^[A-Z0-9-]+$", server), server
    rec = wait_kind(lw, "sql-login")[0]
    assert rec["service"] == "MSSQL" and rec["localPort"] == 1433 and rec["peer"] == "127.0.0.1"
    assert (rec["user"], rec["password"]) == ("sa", "Secr3t!\"\\x")
    assert (rec["clientHost"], rec["application"], rec["serverName"], rec["database"],
            rec["authentication"]) == ("WS7", "probe", "DB1", "payroll", "SQL Server")
    assert lw.events() == [
        "MSSQL connection from 127.0.0.1",
        "MSSQL login attempted from 127.0.0.1: user: sa, password: Secr3t!\"\\x5cx, host: WS7, "
        "application: probe, server: DB1, database: payroll"]


def test_fake_replies_off_logs_but_sends_nothing(lw):
    lw.serve(["MSSQL"], quiet=1)
    with connect(1433) as s:
        s.sendall(prelogin() + login7("admin", "pw"))
        assert recv_all(s) == b""
    rec = wait_kind(lw, "sql-login")[0]
    assert (rec["user"], rec["password"]) == ("admin", "pw")


def test_garbage_lying_lengths_and_split_packets(lw):
    """A bogus or cut message is one line and the end of that connection; a
    login split over packets is joined; the decoy serves the next one."""
    lw.serve(["MSSQL"])
    cases = [
        (b"GET / HTTP/1.0\r\n\r\n", "MSSQL bogus request from 127.0.0.1: GET / HTTP/1.0\\x0d\\x0a\\x0d\\x0a"),
        (bytes.fromhex("1201000400000100"), None),  # a length shorter than its header
        (bytes.fromhex("120100ff00000100") + b"\xff", None),  # cut short, then gone
    ]
    for data, line in cases:
        with connect(1433) as s:
            s.sendall(data)
            s.shutdown(1)
            assert recv_all(s) == b""
    whole = login7("split", "in two")
    body = whole[8:]
    with connect(1433) as s:
        s.sendall(packet(0x10, body[:50], status=0) + packet(0x10, body[50:]))
        message, _ = refusal_text(recv_all(s))
    assert message == "Login failed for user 'split'."
    events = lw.wait_events(8)
    bogus = [e for e in events if "bogus" in e]
    assert len(bogus) == 3, events
    assert bogus[0] == cases[0][1]
    assert wait_kind(lw, "sql-login")[0]["password"] == "in two"


def test_tsql_login_is_recorded_and_refused(lw):
    lw.serve(["MSSQL"])
    password = "Tr0ub4dor&3 'x'"
    r = subprocess.run(["tsql", "-H", "127.0.0.1", "-p", "1433", "-U", "sa", "-P", password],
                       input=b"quit\n", capture_output=True, timeout=scaled(60))
    out = (r.stdout + r.stderr).decode("latin-1")
    assert "18456" in out and "Login failed for user 'sa'" in out, out
    rec = wait_kind(lw, "sql-login")[0]
    assert peer_bytes(rec["user"]) == b"sa"
    assert peer_bytes(rec["password"]) == password.encode()
    assert rec["application"] == "TSQL"


def test_impacket_mssqlclient_unicode_password(lw):
    """A password beyond ASCII comes through as the UTF-8 of what was typed."""
    lw.serve(["MSSQL"])
    password = "pässwörd€"
    r = subprocess.run(["/usr/bin/python3", MSSQLCLIENT, "-db", "finance",
                        "dbadmin:%s@127.0.0.1" % password],
                       capture_output=True, timeout=scaled(60), stdin=subprocess.DEVNULL)
    out = (r.stdout + r.stderr).decode("utf-8", "replace")
    assert "Login failed for user 'dbadmin'" in out, out
    rec = wait_kind(lw, "sql-login")[0]
    assert peer_bytes(rec["user"]) == b"dbadmin"
    assert peer_bytes(rec["password"]).decode("utf-8") == password
    assert rec["database"] == "finance"


def test_hydra_tries_are_each_recorded(lw, tmp_path):
    lw.serve(["MSSQL"])
    users, passwords = ["sa", "admin"], ["letmein", "Summer2026"]
    (tmp_path / "u").write_text("\n".join(users) + "\n")
    (tmp_path / "p").write_text("\n".join(passwords) + "\n")
    r = subprocess.run(["hydra", "-L", str(tmp_path / "u"), "-P", str(tmp_path / "p"), "-t", "1",
                        "mssql://127.0.0.1"], capture_output=True, timeout=scaled(120))
    out = r.stdout.decode("latin-1")
    assert "0 valid password" in out, out
    got = wait_kind(lw, "sql-login", 4)
    assert sorted((x["user"], x["password"]) for x in got) == sorted(
        (u, p) for u in users for p in passwords)


def test_nmap_scripts_see_sql_server_2022(lw):
    """nmap 7.93's SQL Server library loses its findings before the report
    (a port-rule run trips over the instance it found, a host-rule run
    counts a keyed table as empty), so its debug lines tell what it learnt:
    the version from the PRELOGIN reply."""
    lw.serve(["MSSQL"])
    r = subprocess.run(["nmap", "-d", "-sT", "-Pn", "-n", "-p", "1434", "--script",
                        "ms-sql-info,ms-sql-ntlm-info", "--script-args",
                        "mssql.instance-port=1433", "127.0.0.1"],
                       capture_output=True, timeout=scaled(180))
    out = r.stdout.decode("latin-1")
    assert "brandedVersion: 2022" in out, out
    assert "Retrieved SSNetLib version for 127.0.0.1:1433" in out, out
    assert lw.wait_event("^MSSQL connection from 127.0.0.1$")
    # Still serving afterwards.
    with connect(1433) as s:
        s.sendall(prelogin())
        assert recv_exact(s, len(PRELOGIN_REPLY)) == PRELOGIN_REPLY
