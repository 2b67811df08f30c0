"""The VNC decoy of the real program: the RFB 3.8, 3.7 and 3.3 handshakes
byte for byte, a fresh challenge every time, the response recorded in hex
and a common password recognised, the viewer xtightvncviewer refused, hydra's
tries each recorded, nmap's vnc-info, Fake Replies off."""
import os
import socket
import subprocess
import warnings

import pytest

from conftest import connect, recv_all, recv_exact, wait_kind

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

FAILED_38 = b"\x00\x00\x00\x01\x00\x00\x00\x15Authentication failed"


def vnc_response(password, challenge):
    """What a VNC client answers: DES of the challenge, the key the password
    padded to eight bytes with each byte's bits reversed (single DES is
    triple DES with one key thrice)."""
    key = bytes(int("{:08b}".format(b)[::-1], 2) for b in password.encode()[:8].ljust(8, b"\0"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Cipher(TripleDES(key * 3), modes.ECB()).encryptor().update(challenge)



def handshake(version, password):
    """One RFB dialogue; returns the challenge and what came after the response."""
    with connect(5900) as s:
        assert recv_exact(s, 12) == b"RFB 003.008\n"
        s.sendall(version)
        if version == b"RFB 003.003\n":
            assert recv_exact(s, 4) == b"\x00\x00\x00\x02"
        else:
            assert recv_exact(s, 2) == b"\x01\x02"
            s.sendall(b"\x02")
        challenge = recv_exact(s, 16)
        assert len(challenge) == 16
        s.sendall(vnc_response(password, challenge))
        return challenge, recv_all(s)


@pytest.mark.parametrize("version,refusal", [
    (b"RFB 003.008\n", FAILED_38),
    (b"RFB 003.007\n", b"\x00\x00\x00\x01"),
    (b"RFB 003.003\n", b"\x00\x00\x00\x01"),
], ids=["3.8", "3.7", "3.3"])
def test_handshake_bytes_and_records(lw, version, refusal):
    lw.serve(["VNC"])
    first, after = handshake(version, "password")
    assert after == refusal
    second, after = handshake(version, "n0t-c0mm0n")
    assert after == refusal
    assert first != second, "a fresh challenge for every connection"
    got = wait_kind(lw, "vnc-auth", 2)
    minor = version[-2:-1].decode()
    for rec, challenge, password in ((got[0], first, "password"), (got[1], second, None)):
        assert rec["service"] == "VNC" and rec["localPort"] == 5900
        assert rec["rfbVersion"] == "3." + minor
        assert rec["challenge"] == challenge.hex()
        assert rec["response"] == vnc_response(password or "n0t-c0mm0n", challenge).hex()
        assert rec.get("password") == password
    assert lw.events()[-1] == ("VNC authentication attempted from 127.0.0.1: challenge %s, "
                               "response %s" % (second.hex(), got[1]["response"]))
    assert lw.events()[-3].endswith(", password: password")


def test_garbage_and_silence(lw):
    lw.serve(["VNC"])
    with connect(5900) as s:
        assert recv_exact(s, 12) == b"RFB 003.008\n"
        s.sendall(b"GET / HTTP/1.0\r\n")
        assert recv_all(s) == b""
    with connect(5900) as s:
        recv_exact(s, 12)
        s.sendall(b"RFB 003.008\n")
        recv_exact(s, 2)
        s.sendall(b"\x01")  # no authentication: not offered
        assert recv_all(s) == FAILED_38
    events = lw.wait_events(4)
    assert events[1] == "VNC bogus request from 127.0.0.1: GET / HTTP/1"
    assert events[3] == "VNC bogus request from 127.0.0.1: \\x01"


def test_fake_replies_off_sends_nothing(lw):
    lw.serve(["VNC"], quiet=1)
    with connect(5900) as s:
        s.sendall(b"RFB 003.008\n")
        s.shutdown(1)
        assert recv_all(s) == b""
    assert lw.wait_event("^VNC connection from 127.0.0.1$")


def test_tightvncviewer_with_a_password_file_is_refused(lw, tmp_path):
    lw.serve(["VNC"])
    passwd = tmp_path / "passwd"
    with open(passwd, "wb") as f:
        subprocess.run(["tightvncpasswd", "-f"], input=b"letmein\n", stdout=f, check=True)
    r = subprocess.run(["xtightvncviewer", "-passwd", str(passwd), "127.0.0.1:0"],
                       env=dict(os.environ, DISPLAY=lw.env["DISPLAY"]), capture_output=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    out = (r.stdout + r.stderr).decode("latin-1")
    assert r.returncode != 0 and "Authentication failed" in out, out
    rec = wait_kind(lw, "vnc-auth")[0]
    assert rec["password"] == "letmein"
    assert rec["response"] == vnc_response("letmein", bytes.fromhex(rec["challenge"])).hex()


def test_hydra_tries_are_each_recorded(lw, tmp_path):
    lw.serve(["VNC"])
    passwords = ["hunter22", "secret", "Winter!"]
    (tmp_path / "p").write_text("\n".join(passwords) + "\n")
    r = subprocess.run(["hydra", "-P", str(tmp_path / "p"), "-t", "1", "vnc://127.0.0.1"],
                       capture_output=True, timeout=180)
    out = r.stdout.decode("latin-1")
    assert "0 valid password" in out, out
    got = wait_kind(lw, "vnc-auth", 3)
    assert [x.get("password") for x in got] == [None, "secret", None]
    for rec, password in zip(got, passwords):
        assert rec["response"] == vnc_response(password, bytes.fromhex(rec["challenge"])).hex()


def test_nmap_vnc_info(lw):
    lw.serve(["VNC"])
    r = subprocess.run(["nmap", "-sT", "-Pn", "-n", "-p", "5900", "--script", "vnc-info",
                        "127.0.0.1"], capture_output=True, timeout=180)
    out = r.stdout.decode("latin-1")
    assert "5900/tcp open" in out and "Protocol version: 3.8" in out, out
    assert "VNC Authentication (2)" in out, out
    assert lw.wait_event("^VNC connection from 127.0.0.1$")


def test_ipv6_peer_is_recorded_as_such(lw):
    lw.serve(["VNC"])
    with socket.create_connection(("::1", 5900), timeout=10) as s:
        assert recv_exact(s, 12) == b"RFB 003.008\n"
        s.sendall(b"RFB 003.003\n")
        assert recv_exact(s, 4) == b"\x00\x00\x00\x02"
        challenge = recv_exact(s, 16)
        s.sendall(vnc_response("admin", challenge))
        assert recv_all(s) == b"\x00\x00\x00\x01"
    rec = wait_kind(lw, "vnc-auth")[0]
    assert (rec["peer"], rec["password"]) == ("::1", "admin")
    assert lw.events()[0] == "VNC connection from ::1"
