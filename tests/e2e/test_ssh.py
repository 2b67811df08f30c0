"""The SSH decoy of the real program, met by real clients: OpenSSH's ssh with
sshpass (password and keyboard-interactive) and its public key query,
ssh-keyscan across a restart (the same host key), paramiko (a signed public
key, a second key exchange), hydra, medusa and ncrack through a relay that
records the wire, nmap's SSH scripts against the Windows persona, the six
tries and OpenSSH's words, bad packets, the silence and dialogue limits and
Fake Replies off."""
import hashlib
import os
import re
import socket
import struct
import subprocess
import time

import pytest

from conftest import (INFORMATION, LoggingRelay, OWN_IDS, PRODUCT_KEY, WARNING, connect,
                      default_journal, records, recv_all, recv_exact, reports, scaled, start_traced,
                      wait_kind, wait_listening, write_lists)

CLASSIC = b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u6"
WINDOWS = b"SSH-2.0-OpenSSH_for_Windows_8.1"
USER_KEY = r"HKCU\SOFTWARE\Quillmere, Inc.\Lurewatch 1.0"
SSH_OPTIONS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "ConnectTimeout=20", "-o", "LogLevel=ERROR"]


def ssh(args, password=None, timeout=60):
    """OpenSSH's ssh against the decoy, with sshpass typing the password."""
    cmd = ["ssh"] + SSH_OPTIONS + args
    if password is not None:
        cmd = ["sshpass", "-p", password] + cmd
    return subprocess.run(cmd, capture_output=True, timeout=scaled(timeout),
                          stdin=subprocess.DEVNULL)


def hassh_of(record):
    return hashlib.md5(record["hasshAlgorithms"].encode("latin-1")).hexdigest()


def test_openssh_password_and_keyboard_interactive(lw):
    lw.serve(["SSH"])
    r = ssh(["-o", "PreferredAuthentications=password", "-p", "22", "root@127.0.0.1", "true"],
            password="Secr3t! p\u00e4ss")
    assert r.returncode != 0 and b"Permission denied" in r.stderr + r.stdout or r.returncode == 5
    r = ssh(["-o", "PreferredAuthentications=keyboard-interactive", "admin@127.0.0.1", "true"],
            password="kbd-answer")
    assert r.returncode != 0
    auths = wait_kind(lw, "ssh-auth", 4)
    tried = [(a["method"], a["user"], a.get("password")) for a in auths]
    assert ("none", "root", None) in tried
    assert ("password", "root", "Secr3t! p\u00e4ss".encode().decode("latin-1")) in tried
    assert ("keyboard-interactive", "admin", "kbd-answer") in tried
    clients = wait_kind(lw, "ssh-client", 2)
    for rec in clients:
        assert rec["service"] == "SSH" and rec["localPort"] == 22
        assert rec["clientVersion"].startswith("SSH-2.0-OpenSSH_")
        assert rec["hassh"] == hassh_of(rec)
        kex, ciphers, macs, compression = rec["hasshAlgorithms"].split(";")
        assert "curve25519-sha256" in kex.split(",") and "aes128-ctr" in ciphers.split(",")
    events = lw.events()
    assert any(re.fullmatch(r"SSH client from 127\.0\.0\.1: SSH-2\.0-OpenSSH_\S+ \S+, hassh "
                            r"[0-9a-f]{32}", e) for e in events), events
    assert "SSH login attempted from 127.0.0.1: keyboard-interactive, user: admin, " \
           "password: kbd-answer" in events


def askpass_ssh(tmp_path, args, passwords):
    """ssh asking SSH_ASKPASS for each password, one answer of the list per
    prompt, as many prompts as it likes."""
    counter = tmp_path / "askpass.count"
    script = tmp_path / "askpass.sh"
    script.write_text("#!/bin/sh\nn=$(cat %s 2>/dev/null || echo 0)\necho $((n+1)) > %s\n"
                      "sed -n \"$((n+1))p\" %s\n" % (counter, counter, tmp_path / "answers"))
    script.chmod(0o755)
    (tmp_path / "answers").write_text("".join(p + "\n" for p in passwords))
    env = dict(os.environ, SSH_ASKPASS=str(script), SSH_ASKPASS_REQUIRE="force", DISPLAY=":0")
    return subprocess.run(["ssh"] + SSH_OPTIONS + ["-o", "NumberOfPasswordPrompts=20"] + args,
                          capture_output=True, timeout=scaled(60), stdin=subprocess.DEVNULL,
                          env=env)


def test_six_failures_end_with_openssh_words(lw, tmp_path):
    lw.serve(["SSH"])
    passwords = ["try%d" % n for n in range(1, 10)]
    r = askpass_ssh(tmp_path, ["-o", "PreferredAuthentications=password", "oracle@127.0.0.1",
                               "true"], passwords)
    err = r.stderr.decode("latin-1")
    assert r.returncode == 255
    assert "Received disconnect from 127.0.0.1 port 22:2: Too many authentication failures" \
        in err, err
    auths = wait_kind(lw, "ssh-auth", 7)
    assert [(a["method"], a.get("password")) for a in auths] == \
        [("none", None)] + [("password", p) for p in passwords[:6]]
    # A client that only asks what it may try: the first question is free,
    # the next ones count like failures.
    import paramiko
    with connect(22) as s:
        t = paramiko.Transport(s)
        t.start_client(timeout=scaled(20))
        asked = 0
        while t.is_active() and asked < 10:
            try:
                t.auth_none("probe")
            except paramiko.BadAuthenticationType:
                pass
            except (paramiko.SSHException, EOFError):
                break
            asked += 1
        t.close()
    nones = [a for a in wait_kind(lw, "ssh-auth", 14) if a["user"] == "probe"]
    assert len(nones) == 7 and asked == 6


def test_public_keys_queried_and_signed(lw, tmp_path):
    """OpenSSH asks whether a key would do (refused); paramiko signs at
    once. Both are recorded with the fingerprint ssh-keygen gives."""
    lw.serve(["SSH"])
    key = tmp_path / "id_ed25519"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
    fingerprint = subprocess.run(["ssh-keygen", "-lf", str(key) + ".pub"], capture_output=True,
                                 check=True).stdout.split()[1].decode()
    r = ssh(["-o", "PreferredAuthentications=publickey", "-o", "IdentitiesOnly=yes",
             "-i", str(key), "deploy@127.0.0.1", "true"])
    assert r.returncode == 255 and b"Permission denied (publickey,password,keyboard-interactive)" \
        in r.stderr
    import paramiko
    with connect(22) as s:
        t = paramiko.Transport(s)
        t.start_client(timeout=scaled(20))
        with pytest.raises(paramiko.AuthenticationException):
            t.auth_publickey("git", paramiko.Ed25519Key.from_private_key_file(str(key)))
        with pytest.raises(paramiko.AuthenticationException):
            t.auth_password("git", "pw\x01")
        t.close()
    auths = [a for a in wait_kind(lw, "ssh-auth", 4) if a["method"] != "none"]
    assert [(a["user"], a["method"], a.get("keyType"), a.get("fingerprint"), a.get("password"))
            for a in auths] == [("deploy", "publickey", "ssh-ed25519", fingerprint, None),
                                ("git", "publickey", "ssh-ed25519", fingerprint, None),
                                ("git", "password", None, None, "pw\x01")]
    clients = wait_kind(lw, "ssh-client", 2)
    assert clients[1]["clientVersion"].startswith("SSH-2.0-paramiko_")
    assert "SSH login attempted from 127.0.0.1: publickey, user: git, key: ssh-ed25519 %s" \
        % fingerprint in lw.events()
    assert "SSH login attempted from 127.0.0.1: password, user: git, password: pw\\x01" \
        in lw.events()


def keyscan(address="127.0.0.1"):
    r = subprocess.run(["ssh-keyscan", "-T", "20", "-t", "ecdsa", "-p", "22", address],
                       capture_output=True, timeout=scaled(60))
    keys = [line for line in r.stdout.decode().splitlines() if not line.startswith("#")]
    banner = [line for line in r.stderr.decode().splitlines() if line.startswith("#")]
    return keys, banner


def test_host_key_kept_sealed_across_a_restart(lw):
    lw.serve(["SSH"])
    first, banner = keyscan()
    assert banner == ["# 127.0.0.1:22 " + CLASSIC.decode()]
    assert len(first) == 1 and first[0].startswith("127.0.0.1 ecdsa-sha2-nistp256 AAAA")
    assert lw.exit_via_tray() == 0
    lw.start()
    wait_listening(22)
    again, _ = keyscan()
    assert again == first
    # The same key on the IPv6 side of the listener.
    wait_listening(22, v6_only=True)
    six, _ = keyscan("::1")
    assert six == [first[0].replace("127.0.0.1", "::1", 1)]
    # Kept under the user's key, sealed: the public key itself is not in it.
    kind, data = lw.reg_query(USER_KEY)["SSHHostKey"]
    import base64
    blob = base64.b64decode(first[0].split()[2])
    assert kind == "REG_BINARY" and blob[-32:].hex().upper() not in data.upper()
    assert "SSHHostKey" not in (lw.reg_query(PRODUCT_KEY) or {})
    clients = wait_kind(lw, "ssh-client", 3)
    assert [c["clientVersion"] for c in clients] == ["SSH-2.0-OpenSSH-keyscan"] * 3
    assert clients[2]["peer"] == "::1"
    assert clients[0]["hassh"] == clients[1]["hassh"] == hassh_of(clients[0])
    assert not [r for r in records(default_journal(lw)) if r["kind"] == "ssh-auth"]


def test_nmap_scripts_against_the_windows_persona(lw):
    """The persona's port allows a version scan."""
    lw.serve(["SSH"], persona="windows")
    with connect(22) as s:
        assert recv_exact(s, len(WINDOWS) + 2) == WINDOWS + b"\r\n"
    r = subprocess.run(["nmap", "-sT", "-sV", "-Pn", "-p", "22", "--script",
                        "ssh2-enum-algos,ssh-hostkey,ssh-auth-methods", "127.0.0.1"],
                       capture_output=True, timeout=scaled(240))
    out = r.stdout.decode()
    assert re.search(r"22/tcp open  ssh +OpenSSH for_Windows_8\.1 \(protocol 2\.0\)", out), out
    assert "curve25519-sha256@libssh.org" in out and "aes256-ctr" in out
    assert "hmac-sha2-256" in out and "ecdsa-sha2-nistp256" in out
    # ssh-hostkey fetches the key through a finite-field exchange of its own
    # (group 1 or 14 with SHA-1), which this decoy does not offer, as
    # Debian 12's OpenSSH does not: it shows nothing, and ssh-keyscan is
    # the one that shows the key (above).
    assert "ssh-hostkey" not in out
    assert re.search(r"Supported authentication methods:\s+\|\s+publickey\s+\|\s+password\s+"
                     r"\|_?\s+keyboard-interactive", out), out
    assert wait_kind(lw, "ssh-auth")[0]["method"] == "none"


@pytest.mark.parametrize("tool", ["hydra", "medusa", "ncrack"])
def test_brute_force_tools_through_a_recording_relay(lw, tmp_path, tool):
    """Every pair a tool tries is recorded, and none is reported valid; each
    connection the relay passed on has its client record, with the version
    line the tool put on the wire."""
    lw.serve(["SSH"])
    users, passwords = ["root", "admin"], ["123456", "pa ss"]
    user_file, pass_file = write_lists(tmp_path, users, passwords)
    relay = LoggingRelay(22)
    try:
        if tool == "hydra":
            cmd = ["hydra", "-L", user_file, "-P", pass_file, "-t", "1", "-s", str(relay.port),
                   "-I", "127.0.0.1", "ssh"]
        elif tool == "medusa":
            cmd = ["medusa", "-h", "127.0.0.1", "-n", str(relay.port), "-U", user_file, "-P",
                   pass_file, "-M", "ssh", "-t", "1"]
        else:
            cmd = ["ncrack", "-U", user_file, "-P", pass_file, "-g", "cl=1,CL=1",
                   "ssh://127.0.0.1:%d" % relay.port]
        r = subprocess.run(cmd, capture_output=True, timeout=scaled(240), stdin=subprocess.DEVNULL)
        out = (r.stdout + r.stderr).decode("latin-1")
        tried = {(u, p) for u in users for p in passwords}
        got = lw.wait_for(lambda: (lambda a: a if tried <= a else None)(
            {(x["user"], x.get("password")) for x in wait_kind(lw, "ssh-auth")
             if x["method"] in ("password", "keyboard-interactive")}), 60,
            "every pair recorded (%s)" % out)
        assert tried <= got
        assert not re.search(r"valid password|SUCCESS|login: \S+ +password: \S+|"
                             r"Discovered credentials", out.replace("0 valid password", "")), out
        clients = wait_kind(lw, "ssh-client", 1)
        by_port = {c["peerPort"]: c for c in clients}
        for number, sent in relay.sent().items():
            if not sent.startswith(b"SSH-"):
                continue
            line = sent.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
            port = relay.ports[number]
            lw.wait_for(lambda: port in {c["peerPort"] for c in wait_kind(lw, "ssh-client")},
                        30, "the client record of relay connection %d" % number)
            by_port = {c["peerPort"]: c for c in wait_kind(lw, "ssh-client")}
            assert by_port[port]["clientVersion"] == line
    finally:
        relay.close()


def clear_packet(payload, block=8):
    """A packet before any keys: length, padding length, payload, padding."""
    padding = block - (5 + len(payload)) % block
    if padding < 4:
        padding += block
    return struct.pack(">IB", 1 + len(payload) + padding, padding) + payload + b"\0" * padding


def kexinit(lists):
    out = b"\x14" + b"\x11" * 16
    for item in lists:
        out += struct.pack(">I", len(item)) + item
    return out + b"\0" + b"\0\0\0\0"


PROBE_LISTS = [b"curve25519-sha256", b"ecdsa-sha2-nistp256", b"aes128-ctr", b"aes128-ctr",
               b"hmac-sha2-256", b"hmac-sha2-256", b"none", b"none", b"", b""]


@pytest.mark.parametrize("name,after_version,event", [
    ("too long", struct.pack(">IB", 40000, 4) + b"\0" * 3,
     "SSH bogus request from 127.0.0.1: packet too long"),
    ("out of block", struct.pack(">IB", 13, 4) + b"\0" * 3,
     "SSH bogus request from 127.0.0.1: packet length out of block"),
    ("short padding", struct.pack(">IB", 12, 3) + b"\x14" * 11,
     "SSH bogus request from 127.0.0.1: padding too short"),
    ("no key exchange offer", clear_packet(b"\x32" + b"\0" * 12),
     "SSH bogus request from 127.0.0.1: 2\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
     "\\x00"),
    ("a cut offer", clear_packet(kexinit(PROBE_LISTS)[:40]),
     None),
    ("no common cipher", clear_packet(kexinit(PROBE_LISTS[:2] + [b"3des-cbc"] * 2 +
                                              PROBE_LISTS[4:])), None),
    ("not SSH-2", None, None),
])
def test_bad_packets_end_the_connection(lw, name, after_version, event):
    lw.serve(["SSH"])
    with connect(22) as s:
        assert recv_exact(s, len(CLASSIC) + 2) == CLASSIC + b"\r\n"
        s.sendall(b"SSH-1.5-Probe\r\n" if after_version is None else b"SSH-2.0-Probe_1\r\n")
        if after_version is not None:
            s.sendall(after_version)
        rest = recv_all(s)
    # Our offer, at most, and for an offer that cannot be met the disconnect.
    if after_version is None:
        assert rest == b""
    else:
        assert rest[5:6] == b"\x14"
    if name == "no common cipher":
        assert b"no matching cipher found" in rest
    client = wait_kind(lw, "ssh-client")[0]
    assert client["clientVersion"] == ("SSH-1.5-Probe" if after_version is None
                                       else "SSH-2.0-Probe_1")
    if name == "no common cipher":
        assert client["hasshAlgorithms"] == "curve25519-sha256;3des-cbc;hmac-sha2-256;none"
    if event:
        assert lw.wait_event("bogus request") == event


def test_second_key_exchange_ends_the_connection(lw):
    import paramiko
    lw.serve(["SSH"])
    with connect(22) as s:
        t = paramiko.Transport(s)
        t.start_client(timeout=scaled(20))
        with pytest.raises(paramiko.AuthenticationException):
            t.auth_password("root", "first")
        # paramiko waits for the new keys and finds the connection closed.
        with pytest.raises((EOFError, paramiko.SSHException)):
            t.renegotiate_keys()
        lw.wait_for(lambda: not t.is_active(), 20, "the connection to end")
        t.close()
    assert lw.wait_event("bogus request") == \
        "SSH bogus request from 127.0.0.1: second key exchange"


def test_fake_replies_off_sends_nothing(lw):
    lw.serve(["SSH"], quiet=1)
    with connect(22) as s:
        s.sendall(b"SSH-2.0-Silent_Probe\r\n" + clear_packet(kexinit(PROBE_LISTS)))
        s.shutdown(socket.SHUT_WR)
        assert recv_all(s) == b""
    rec = wait_kind(lw, "ssh-client")[0]
    assert rec["clientVersion"] == "SSH-2.0-Silent_Probe" and "hassh" not in rec
    assert lw.events()[:2] == ["SSH connection from 127.0.0.1",
                               "SSH client from 127.0.0.1: SSH-2.0-Silent_Probe"]


def test_silence_and_the_dialogue_limit(lw):
    """30 seconds of silence end a dialogue, before the version or inside a
    packet; a client that keeps talking is cut at a minute."""
    lw.serve(["SSH"])
    silent = connect(22, timeout=90)
    midway = connect(22, timeout=90)
    talker = connect(22, timeout=90)
    started = time.monotonic()
    midway.sendall(b"SSH-2.0-Midway\r\n" + clear_packet(b"\x02" + b"\0" * 12)[:6])
    talker.sendall(b"SSH-2.0-Talker\r\n")
    ended = {}
    while len(ended) < 3 and time.monotonic() - started < scaled(90):
        if "talker" not in ended:
            try:
                talker.sendall(clear_packet(b"\x02" + b"\0" * 4 + b"ignored"))
            except OSError:
                pass
        for name, sock in (("silent", silent), ("midway", midway), ("talker", talker)):
            if name in ended:
                continue
            sock.setblocking(False)
            try:
                while True:
                    data = sock.recv(65536)
                    if not data:
                        ended[name] = time.monotonic() - started
                        break
            except BlockingIOError:
                pass
            except OSError:
                ended[name] = time.monotonic() - started
        time.sleep(1)
    for sock in (silent, midway, talker):
        sock.close()
    assert 29 <= ended["silent"] <= scaled(40) and 29 <= ended["midway"] <= scaled(40), ended
    assert 59 <= ended["talker"] <= scaled(70), ended
    assert lw.events().count("SSH request timeout from 127.0.0.1") == 3


def test_records_reach_the_event_log(lw):
    """ssh-client is event 28 (information), ssh-auth 29 (a warning), with
    the user and password in their strings and the fields of their own."""
    import paramiko
    lw.install(services=["SSH"], quiet=0)
    lw.seed({PRODUCT_KEY: {"EventLog": 1}})
    path = start_traced(lw)
    wait_listening(22)
    with connect(22) as s:
        t = paramiko.Transport(s)
        t.start_client(timeout=scaled(20))
        with pytest.raises(paramiko.AuthenticationException):
            t.auth_password("sysadm", "Winter2026")
        t.close()
    lw.wait_events(3)
    assert lw.exit_via_tray() == 0
    # Beside them only the connection (2) and, at the exit, the notice (1)
    # that the listener stopped.
    got = [r for r in reports(path)[0] if r[1] not in OWN_IDS | {1, 2}]
    assert [(kind, event_id) for kind, event_id, _ in got] == [(INFORMATION, 28), (WARNING, 29)]
    client, auth = got[0][2], got[1][2]
    assert client[1:5] == ["SSH", "127.0.0.1", client[3], "22"]
    assert client[9].startswith("clientVersion: SSH-2.0-paramiko_")
    assert re.search(r"hassh: [0-9a-f]{32}, hasshAlgorithms: curve25519", client[9]), client
    assert auth[5:7] == ["sysadm", "Winter2026"] and auth[9] == "method: password"
