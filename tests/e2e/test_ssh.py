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

from conftest import (LoggingRelay, PRODUCT_KEY, connect, recv_all, recv_exact, scaled,
                      wait_kind, wait_listening, write_lists)

CLASSIC = b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u6"
WINDOWS = b"SSH-2.0-OpenSSH_for_Windows_8.1"
USER_KEY = r"HKCU\SOFTWARE\Quillmere, Inc.\Lurewatch 1.0"
SSH_OPTIONS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "ConnectTimeout=20", "-o", "LogLevel=ERROR"]


def start_ssh(lw, quiet=0, persona=None):
    extra = {PRODUCT_KEY: {"quiet": quiet, "SSH": 1}}
    if persona:
        extra[PRODUCT_KEY]["Persona"] = persona
    lw.install(services=["SSH"], quiet=quiet, extra=extra)
    lw.start()
    wait_listening(22)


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
    start_ssh(lw)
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
