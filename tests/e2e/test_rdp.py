"""The Remote Desktop decoy of the real program: the Connection Confirm of a
server that requires Network Level Authentication byte for byte, the cookie's
user name and the protocols asked for, the TLS hello a client sends next, and
how far xfreerdp, hydra and nmap's rdp-enum-encryption get (to the TLS
handshake, which the decoy ends there)."""
import os
import struct
import subprocess

from conftest import connect, recv_all, recv_exact, wait_kind

SELECTED = bytes.fromhex("030000130ed000001234000" "21f080002000000")
REFUSED = bytes.fromhex("030000130ed000001234000" "300080005000000")
ALERT = bytes.fromhex("15030300020228")



def connection_request(cookie=b"", protocols=None):
    data = cookie
    if protocols is not None:
        data += struct.pack("<BBHI", 1, 0, 8, protocols)
    x224 = b"\xe0\x00\x00\x00\x00\x00" + data
    tpdu = bytes([len(x224)]) + x224
    return struct.pack(">BBH", 3, 0, 4 + len(tpdu)) + tpdu


def client_hello():
    """A TLS 1.3 ClientHello (supported_versions 1.3 and 1.2, SNI desk7)."""
    sni = b"\x00\x00" + struct.pack(">H", 10) + struct.pack(">HBH", 8, 0, 5) + b"desk7"
    versions = b"\x00\x2b\x00\x05\x04\x03\x04\x03\x03"
    ext = sni + versions
    body = (b"\x03\x03" + b"r" * 32 + b"\x00" + b"\x00\x02\x13\x01" + b"\x01\x00" +
            struct.pack(">H", len(ext)) + ext)
    hs = b"\x01" + struct.pack(">I", len(body))[1:] + body
    return b"\x16\x03\x01" + struct.pack(">H", len(hs)) + hs


def test_confirm_bytes_and_records(lw):
    lw.serve(["RDP"])
    with connect(3389) as s:
        s.sendall(connection_request(b"Cookie: mstshash=Administrator\r\n", 0x0B))
        assert recv_exact(s, len(SELECTED)) == SELECTED
        s.sendall(client_hello())
        assert recv_all(s) == ALERT
    with connect(3389) as s:
        s.sendall(connection_request(b"Cookie: msts=3640205228.15629.0000\r\n", 0x01))
        assert recv_all(s) == REFUSED
    with connect(3389) as s:
        s.sendall(connection_request())  # an old client: no negotiation at all
        assert recv_all(s) == REFUSED
    req = wait_kind(lw, "rdp-request", 3)
    assert (req[0]["user"], req[0]["protocols"]) == (
        "Administrator", "RDP, TLS, CredSSP, CredSSP with early user authorization")
    assert "user" not in req[1] and req[1]["cookie"] == "msts=3640205228.15629.0000"
    assert req[2]["protocols"] == "RDP"
    hello = wait_kind(lw, "tls-hello")[0]
    assert (hello["tlsVersions"], hello["tlsServerName"]) == ("TLS 1.3, TLS 1.2", "desk7")
    assert lw.events()[:3] == [
        "RDP connection from 127.0.0.1",
        "RDP connection request from 127.0.0.1: user: Administrator, protocols: RDP, TLS, "
        "CredSSP, CredSSP with early user authorization",
        "RDP TLS hello from 127.0.0.1: versions TLS 1.3, TLS 1.2, server name desk7"]


def test_garbage_lying_lengths_and_fake_replies_off(lw):
    lw.serve(["RDP"], quiet=1)
    cases = [
        b"GET / HTTP/1.1\r\n\r\n",                       # no TPKT
        b"\x03\x00\xff\xff" + b"\x00" * 10,              # longer than any request
        b"\x03\x00\x00\x20\x06\xe0",                     # cut short, then gone
        b"\x03\x00\x00\x0b\x06\xd0\x00\x00\x00\x00\x00",  # a confirm is no request
    ]
    for data in cases:
        with connect(3389) as s:
            s.sendall(data)
            s.shutdown(1)
            assert recv_all(s) == b""
    with connect(3389) as s:
        s.sendall(connection_request(b"Cookie: mstshash=quiet\r\n", 3))
        s.shutdown(1)
        assert recv_all(s) == b"", "Fake Replies off: nothing sent"
    assert wait_kind(lw, "rdp-request")[0]["user"] == "quiet"
    wait_kind(lw, "bad-request", 4)
    assert lw.events()[1] == "RDP bogus request from 127.0.0.1: GET "


def rdp_env(lw):
    return dict(os.environ, DISPLAY=lw.env["DISPLAY"], HOME=lw.tmp)


def test_xfreerdp_auth_only_gets_to_tls(lw):
    """xfreerdp gives its user name in the cookie, asks for CredSSP, sends
    its TLS hello and fails there: no password is sent in the clear."""
    lw.serve(["RDP"])
    r = subprocess.run(["xfreerdp", "/u:alice", "/p:Secret1", "/v:127.0.0.1", "/cert:ignore",
                        "+auth-only"], env=rdp_env(lw), capture_output=True, timeout=120,
                       stdin=subprocess.DEVNULL)
    out = (r.stdout + r.stderr).decode("latin-1")
    assert "ERRCONNECT_TLS_CONNECT_FAILED" in out, out
    req = wait_kind(lw, "rdp-request")[0]
    assert req["user"] == "alice" and "CredSSP" in req["protocols"]
    hello = wait_kind(lw, "tls-hello")[0]
    assert "TLS 1.2" in hello["tlsVersions"] and hello["tlsServerName"] == "127.0.0.1"


def test_hydra_users_are_each_recorded(lw, tmp_path):
    lw.serve(["RDP"])
    (tmp_path / "u").write_text("alice\nbob\n")
    (tmp_path / "p").write_text("x1\n")
    r = subprocess.run(["hydra", "-L", str(tmp_path / "u"), "-P", str(tmp_path / "p"), "-t", "1",
                        "rdp://127.0.0.1"], env=rdp_env(lw), capture_output=True, timeout=180)
    out = r.stdout.decode("latin-1")
    assert "0 valid password" in out, out
    got = wait_kind(lw, "rdp-request", 2)
    assert {"alice", "bob"} <= {x["user"] for x in got}


def test_nmap_rdp_enum_encryption_sees_nla_required(lw):
    lw.serve(["RDP"])
    r = subprocess.run(["nmap", "-sT", "-Pn", "-n", "-p", "3389", "--script",
                        "rdp-enum-encryption", "127.0.0.1"], capture_output=True, timeout=180)
    out = r.stdout.decode("latin-1")
    assert "CredSSP (NLA): SUCCESS" in out, out
    assert "Native RDP: SUCCESS" not in out and "SSL: SUCCESS" not in out, out
    assert wait_kind(lw, "rdp-request", 3)[0]["user"] == "nmap"
