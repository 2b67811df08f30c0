"""The Telnet decoy of the real program: exact bytes on the wire and exact
event lines, the Debian telnet client with and without option negotiation,
and the brute-forcers hydra and medusa with small lists."""
import os
import pty
import re
import socket
import subprocess
import threading
import time

import pytest

from conftest import (STAMP, LoggingRelay, connect, default_journal, records, recv_all, recv_exact,
                      drive_terminal, scaled, wait_kind)
from conftest import write_lists

PROMPT = b"\r\nlogin: \x00"
PASSWORD_PROMPT = b"\r\nPassword: \x00"
REJECTION = b"\r\nLogin incorrect\r\n\r\n\x00"

USERS = ["root", "admin"]
PASSWORDS = ["toor", "secret"]


def attempt(user, password):
    return "Telnet login attempted from 127.0.0.1: user: %s, password: %s" % (user, password)


CONNECTION = "Telnet connection from 127.0.0.1"



def test_dialogue_bytes_and_lines(lw):
    lw.serve(["Telnet"])
    with connect(23) as s:
        began = time.monotonic()
        assert recv_exact(s, 10) == PROMPT
        assert time.monotonic() - began >= 1.9, "two seconds of negotiation come first"
        s.sendall(b"root\r\n")
        assert recv_exact(s, 13) == PASSWORD_PROMPT
        s.sendall(b"toor\r\n")
        assert recv_exact(s, 32) == REJECTION + PROMPT
        s.sendall(b"\r\n")  # just Enter: a new prompt, nothing logged
        assert recv_exact(s, 10) == PROMPT
        s.sendall(b"%s%n\x1b[2J" + b"u" * 40 + b"\r\n")
        assert recv_exact(s, 13) == PASSWORD_PROMPT
        s.sendall(b"\r\n")
        assert recv_exact(s, 32) == REJECTION + PROMPT
    # A password far too long is an overflow attempt and ends the dialogue.
    with connect(23) as s:
        assert recv_exact(s, 10) == PROMPT
        s.sendall(b"guest\r\n")
        assert recv_exact(s, 13) == PASSWORD_PROMPT
        s.sendall(b"p" * 100 + b"\r\n")
        assert recv_all(s) == b""
    events = lw.wait_events(5)
    assert events == [
        CONNECTION,
        attempt("root", "toor"),
        attempt("%s%n\\x1b[2J" + "u" * 20 + "...", ""),
        CONNECTION,
        "possible overflow attempt via Telnet from 127.0.0.1 (recvd 100 bytes at Password: )",
    ]
    for line in lw.lines():
        assert re.match("^%s    " % STAMP, line)


def test_fake_replies_off_sends_nothing(lw):
    lw.serve(["Telnet"], quiet=1)
    with connect(23) as s:
        s.sendall(b"root\r\n")
        s.settimeout(scaled(15))
        with pytest.raises(ConnectionResetError):
            s.recv(100)
    # The reset came at once: no negotiation phase, no prompt.
    assert lw.wait_events(1) == [CONNECTION]


def first_bytes_of_client(args):
    """What the telnet client sends by itself before any prompt, caught by a
    plain listener on port 23."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 23))
    listener.listen(1)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(args[0], args)
    try:
        listener.settimeout(scaled(10))
        peer, _ = listener.accept()
        peer.settimeout(scaled(1.5))
        data = b""
        try:
            while True:
                chunk = peer.recv(4096)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        peer.close()
        return data
    finally:
        listener.close()
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)


@pytest.mark.parametrize("args,negotiates", [
    (["telnet", "127.0.0.1"], True),        # no port: it offers its options at once
    (["telnet", "127.0.0.1", "23"], False),  # an explicit port turns that off
], ids=["negotiating", "plain"])
def test_debian_telnet_client(lw, args, negotiates):
    sent = first_bytes_of_client(args)
    assert sent.startswith(b"\xff") == negotiates, sent
    lw.serve(["Telnet"])
    drive_terminal(args, [(b"login: ", b"alice\r"), (b"Password: ", b"wonder land\r"),
                          (b"Login incorrect", b"")])
    lw.wait_events(2)
    assert lw.events() == [CONNECTION, attempt("alice", "wonder land")]


@pytest.mark.parametrize("args", [["telnet", "127.0.0.1"], ["telnet", "127.0.0.1", "23"]],
                         ids=["negotiating", "plain"])
def test_debian_telnet_client_with_the_windows_persona(lw, args):
    """The Windows service's offer puts the client in binary mode, where its
    Enter is a bare carriage return: that ends the name and the password."""
    lw.serve(["Telnet"], persona="windows")
    drive_terminal(args, [(b"login: ", b"alice\r"), (b"alice\r\npassword: ", b"wonder land\r"),
                          (b"Login Failed\r\n\r\nlogin: ", b"bob\r"), (b"password: ", b"x\r"),
                          (b"Login Failed", b"")])
    lw.wait_events(3)
    assert lw.events() == [CONNECTION, attempt("alice", "wonder land"), attempt("bob", "x")]


def test_medusa_telnet(lw, tmp_path):
    lw.serve(["Telnet"])
    users, passwords = write_lists(tmp_path, USERS, PASSWORDS)
    r = subprocess.run(["medusa", "-h", "127.0.0.1", "-U", users, "-P", passwords, "-M", "telnet",
                        "-t", "1"], capture_output=True, timeout=scaled(240), cwd=str(tmp_path))
    out = r.stdout.decode("latin-1")
    assert r.returncode == 0, out + r.stderr.decode("latin-1")
    assert "ACCOUNT FOUND" not in out and "SUCCESS" not in out, out
    pairs = [(u, p) for u in USERS for p in PASSWORDS]
    # One connection per pair, each pair logged once.
    expected = []
    for u, p in pairs:
        expected += [CONNECTION, attempt(u, p)]
    lw.wait_events(len(expected))
    assert sorted(lw.events()) == sorted(expected)
    assert [e for e in lw.events() if e != CONNECTION] == [attempt(u, p) for u, p in pairs]


def attempts_from_stream(stream):
    """The login attempts a stream of typed lines makes at our prompt: lines
    end at a line feed or NUL, carriage returns are dropped, an empty login
    name brings a new prompt."""
    lines = re.split(b"[\n\x00]", stream.replace(b"\r", b""))[:-1]
    attempts, user = [], None
    for line in lines:
        text = line.decode("latin-1")
        if user is None:
            if text:
                user = text
        else:
            attempts.append((user, text))
            user = None
    return attempts


@pytest.mark.parametrize("tasks", ["1", "4"])
def test_hydra_telnet_through_a_relay(lw, tmp_path, tasks):
    """hydra, through a relay that records what it puts on the wire: every
    name and password pair that reaches the decoy is in the journal with the
    connection it came on, and hydra finds nothing.
    hydra's telnet module answers every rejection with an empty line, takes
    the fresh prompt that brings for the outcome of its next pair and so
    gives names and passwords to the wrong prompts: of its 3 x 3 pairs only
    some reach the wire. Debian's inetutils-telnetd with the system's login
    gets the same from it (an empty line, then a name cut short given as the
    password), so the pairs that hydra says it tried are not asserted."""
    lw.serve(["Telnet"])
    users, passwords = write_lists(tmp_path, ["alice", "bob", "carol"], ["p1", "p2", "p3"])
    relay = LoggingRelay(23)
    try:
        r = subprocess.run(["hydra", "-I", "-t", tasks, "-L", users, "-P", passwords,
                            "telnet://127.0.0.1:%d" % relay.port], capture_output=True,
                           timeout=scaled(240), cwd=str(tmp_path))
    finally:
        relay.close()
    out = r.stdout.decode("latin-1")
    assert "0 valid password found" in out, out
    assert "[telnet]" not in out, "hydra reported a login: " + out
    sent = relay.sent()
    expected = sorted((relay.ports[n], u, p) for n, stream in sent.items()
                      for u, p in attempts_from_stream(stream))
    assert expected, sent
    pairs = {(u, p) for u in ["alice", "bob", "carol"] for p in ["p1", "p2", "p3"]}
    assert {(u, p) for _, u, p in expected} <= pairs, expected
    logged = wait_kind(lw, "login-attempt", len(expected), timeout=20)
    assert sorted((r["peerPort"], r["user"], r["password"]) for r in logged) == expected
    connections = [r for r in records(default_journal(lw)) if r["kind"] == "connection"]
    assert sorted(r["peerPort"] for r in connections) == sorted(relay.ports.values())


def decoy_send_queue(peer_port):
    """Bytes the decoy's side of the connection from peer_port has not had
    acknowledged (its send queue), or None once the connection is gone."""
    # The decoy's dual-stack socket shows an IPv4 peer in the IPv6 table.
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                local, remote = fields[1].split(":"), fields[2].split(":")
                if int(local[1], 16) == 23 and int(remote[1], 16) == peer_port:
                    return int(fields[4].split(":")[0], 16)
    return None


def test_peer_that_does_not_read_is_cut_within_seconds(lw):
    """A peer that keeps pressing Enter and never reads what comes back fills
    the buffers with prompts; under the system's default buffer sizes the
    decoy's send queue stops growing once the peer's window and the decoy's
    own send buffer are full, and within 15 seconds of that the decoy has
    given up on the prompt it cannot send and reset the connection.
    Another client is served meanwhile."""
    lw.serve(["Telnet"])
    ended = {}
    with socket.socket() as hog:
        hog.connect(("127.0.0.1", 23))
        hog.settimeout(scaled(120))
        began = time.monotonic()

        def press_enter():
            try:
                while time.monotonic() - began < 120:
                    hog.sendall(b"\n" * 4096)
            except OSError as e:
                ended["error"] = e
            ended["after"] = time.monotonic() - began

        enter = threading.Thread(target=press_enter)
        enter.start()
        with connect(23) as s:
            assert recv_exact(s, 10, timeout=5) == PROMPT
        # The send queue's last growth is the decoy's first send that waits.
        port, last, grew = hog.getsockname()[1], -1, began
        while "after" not in ended and time.monotonic() - began < 120:
            queued = decoy_send_queue(port)
            if queued is None:
                break
            if queued > last:
                last, grew = queued, time.monotonic()
            time.sleep(0.05)
        enter.join(130)
    assert isinstance(ended.get("error"), ConnectionResetError), ended
    blocked = ended["after"] - (grew - began)
    assert blocked < 15, (ended, last)
    assert lw.wait_events(2) == [CONNECTION, CONNECTION]
    print("the decoy's send queue stopped at %d bytes after %.1f s; reset %.1f s later"
          % (last, grew - began, blocked))


def test_escapes_in_lines_stand_for_bytes_sent(lw):
    """A backslash typed by the peer is written as \\x5c, so a name typed as
    the four characters \\x1b never reads like the byte ESC; the C1 bytes
    0x80 to 0x9F are escaped like the other control bytes."""
    lw.serve(["Telnet"])
    tries = [
        (b"\\x1b", b"C:\\", "\\x5cx1b", "C:\\x5c"),
        (b"\x1b", b"\x80\x9f", "\\x1b", "\\x80\\x9f"),
        (b"caf\xe9\xa0\xff", b"\x9b2J", "caf\xe9\xa0\xff", "\\x9b2J"),
    ]
    with connect(23) as s:
        s.sendall(b"\x00")  # ends the negotiation phase at once
        assert recv_exact(s, 10) == PROMPT
        for user, password, _, _ in tries:
            s.sendall(user + b"\r\n")
            assert recv_exact(s, 13) == PASSWORD_PROMPT
            s.sendall(password + b"\r\n")
            assert recv_exact(s, 32) == REJECTION + PROMPT
    assert lw.wait_events(4) == [CONNECTION] + [attempt(u, p) for _, _, u, p in tries]


@pytest.mark.skipif(not os.environ.get("LW_LONG_TESTS"),
                    reason="takes the dialogue's 10 minutes; set LW_LONG_TESTS=1")
def test_dialogue_ends_after_ten_minutes(lw):
    """A peer that types one character of a login name every 50 seconds is
    within the 60 seconds allowed before each byte, but a whole dialogue
    lasts 10 minutes at most: then the time-out line and the close. A client
    that came meanwhile got its prompt at once."""
    lw.serve(["Telnet"])
    with connect(23, timeout=700) as trickler:
        began = time.monotonic()
        assert recv_exact(trickler, 10) == PROMPT
        with connect(23) as next_client:
            assert recv_exact(next_client, 10, timeout=5) == PROMPT
        trickler.settimeout(50)
        closed_after = None
        while time.monotonic() - began < 700:
            try:
                trickler.sendall(b"r")
                if trickler.recv(100) == b"":
                    closed_after = time.monotonic() - began
                    break
            except socket.timeout:
                continue
            except OSError:
                closed_after = time.monotonic() - began
                break
        assert closed_after is not None and 599 <= closed_after < 660, closed_after
    assert lw.wait_events(3) == [CONNECTION, CONNECTION, "Telnet login timeout from 127.0.0.1"]


def test_streaming_login_name_is_reported_while_it_comes(lw):
    """A login name without end: the overflow line, with what has come so
    far, appears while the peer is still sending, not only once the name
    ends; when it does end, the dialogue goes on at the password prompt."""
    lw.serve(["Telnet"])
    stop = threading.Event()
    sent = [0]
    with connect(23) as s:
        s.sendall(b"\x00")
        assert recv_exact(s, 10) == PROMPT

        def stream():
            while not stop.is_set():
                s.sendall(b"u" * 65536)
                sent[0] += 65536

        streamer = threading.Thread(target=stream)
        streamer.start()
        try:
            lw.wait_event(r"^possible overflow attempt via Telnet from 127\.0\.0\.1 "
                          r"\(recvd at least \d+ bytes at Login: \)$", timeout=10)
            assert streamer.is_alive(), "the peer was still sending"
            so_far = sent[0]
        finally:
            stop.set()
            streamer.join(30)
        s.sendall(b"\r\n")
        assert recv_exact(s, 13, timeout=30) == PASSWORD_PROMPT
    line = [e for e in lw.events() if e.startswith("possible overflow")]
    assert len(line) == 1, line
    print("reported after %d bytes sent: %s" % (so_far, line[0]))
