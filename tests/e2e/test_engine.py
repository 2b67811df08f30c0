"""Every connection the real program's decoys are knocked with is heard:
nmap's connect scan over every decoy port, a storm of connections reset
the moment they are made, a crowd of idle connections that must not keep a
legitimate client out, and thousands of them, more than a service holds,
leaving newcomers served. (A full service's cut of the longest-held
connection of the peer holding the most is tested with the dialogues.)"""
import re
import resource
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import (PORTS, SERVICES, accept_queue, default_journal, records, recv_exact, scaled,
                      still_held)

TCP_PORTS = {name: port for name, port in PORTS.items() if name != "Back Orifice"}
PROMPT = b"\r\nlogin: \x00"
PASSWORD_PROMPT = b"\r\nPassword: \x00"
REJECTION = b"\r\nLogin incorrect\r\n\r\n\x00"
CONNECTIONS_PER_SERVICE = 1024


@pytest.fixture(autouse=True)
def many_descriptors():
    """The crowd and the full service need more sockets than the usual soft
    limit; the program under Wine inherits the limit too."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def connect_from(address, port, timeout=10):
    s = socket.socket()
    s.settimeout(scaled(timeout))
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def reset(s):
    """Closes with a reset instead of a FIN, as nmap's connect scan and a
    hasty client do."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def knocks(lw):
    """Per local port: the connections recorded as taken, {(peer, peer port):
    their sessions}, and the number recorded as reset before they were
    taken; and every session's session-end count."""
    taken, resets, ends = {}, {}, {}
    for r in records(default_journal(lw), own=True):
        port = r.get("localPort")
        if r["kind"] == "reset":
            resets[port] = resets.get(port, 0) + 1
        elif r["kind"] == "session-end":
            ends[r["session"]] = ends.get(r["session"], 0) + 1
        elif "session" in r and r["kind"] not in ("start", "stop", "heartbeat", "test",
                                                  "suppressed"):
            taken.setdefault(port, {}).setdefault((r["peer"], r["peerPort"]), set()).add(
                r["session"])
    return taken, resets, ends


def wait_knocks(lw, made):
    """Waits until every connection of made ({port: count}) is recorded once,
    taken or reset, and every taken one has ended; returns knocks()."""
    def complete():
        taken, resets, ends = knocks(lw)
        for port, count in made.items():
            sessions = set().union(*taken.get(port, {}).values())
            if len(taken.get(port, {})) + resets.get(port, 0) < count or \
                    any(s not in ends for s in sessions):
                return None
        return taken, resets, ends
    return lw.wait_for(complete, 30, "every connection recorded (have %r)" % (knocks(lw),))


def assert_each_once(taken, resets, ends, made):
    for port, count in made.items():
        got = taken.get(port, {})
        assert len(got) + resets.get(port, 0) == count, (port, got, resets.get(port))
        for peer, sessions in got.items():
            assert len(sessions) == 1, (port, peer, sessions)
            assert ends[next(iter(sessions))] == 1, (port, peer)


def test_nmap_connect_scans_are_each_recorded_once_per_port(lw):
    lw.serve(SERVICES)
    scans = 3
    ports = ",".join(str(p) for p in sorted(TCP_PORTS.values()))
    for _ in range(scans):
        r = subprocess.run(["nmap", "-n", "-Pn", "-sT", "-p", ports, "127.0.0.1"],
                           capture_output=True, text=True, timeout=scaled(60))
        assert r.returncode == 0, r.stderr
        assert len(re.findall(r"(?m)^\d+/tcp +open ", r.stdout)) == len(TCP_PORTS), r.stdout
    made = {port: scans for port in TCP_PORTS.values()}
    wait_knocks(lw, made)
    time.sleep(1)  # what comes late would be a second record
    assert_each_once(*knocks(lw), made)
    for service, port in TCP_PORTS.items():
        for r in records(default_journal(lw)):
            if r["kind"] == "reset" and r["localPort"] == port:
                assert r["service"] == service
                assert r["line"].endswith(
                    "    %s connection reset by its peer before it was served" % service), r


def test_reset_storm_leaves_no_connection_unrecorded(lw):
    lw.serve(SERVICES)
    ports = [TCP_PORTS[name] for name in ("FTP", "Telnet", "HTTP", "MSSQL")]
    addresses = ["127.0.0.%d" % (21 + i) for i in range(5)]
    at_once, later = 40, 10
    late_peers = {port: set() for port in ports}
    for port in ports:
        storm = [connect_from(addresses[i % len(addresses)], port) for i in range(at_once)]
        for s in storm:
            reset(s)
        # Reset once the program has taken them (50 ms at least): each is
        # then recorded with its peer's address and port.
        slow = [connect_from(addresses[i % len(addresses)], port) for i in range(later)]
        for s in slow:
            late_peers[port].add(s.getsockname())
        time.sleep(0.05)
        lw.wait_for(lambda: accept_queue([port]) == 0, 10, "the program to take them")
        for s in slow:
            reset(s)
    made = {port: at_once + later for port in ports}
    wait_knocks(lw, made)
    time.sleep(1)
    taken, resets, ends = knocks(lw)
    assert_each_once(taken, resets, ends, made)
    for port in ports:
        assert late_peers[port] <= set(taken.get(port, {})), (port, taken.get(port))


class Crowd:
    """Idle connections from ten addresses, eight each to each port, every
    one the program closes opened again at once."""

    def __init__(self, ports):
        self.ports = ports
        self.slots = [("127.0.0.%d" % (31 + a), port) for a in range(10) for port in ports
                      for _ in range(8)]
        self.socks = [None] * len(self.slots)
        self.opened = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.refill)
        self.thread.start()

    def refill(self):
        while not self.stopping.is_set():
            for i, (address, port) in enumerate(self.slots):
                if self.socks[i] is None or not still_held(self.socks[i]):
                    if self.socks[i] is not None:
                        self.socks[i].close()
                    try:
                        self.socks[i] = connect_from(address, port)
                        self.opened += 1
                    except OSError:
                        self.socks[i] = None
            self.stopping.wait(0.02)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        for s in self.socks:
            if s is not None:
                s.close()


def telnet_login(address, user, password):
    with connect_from(address, 23) as s:
        s.sendall(b"\x00")  # no option negotiation: the prompt at once
        assert recv_exact(s, len(PROMPT), timeout=5) == PROMPT
        s.sendall(user.encode() + b"\r\n")
        assert recv_exact(s, len(PASSWORD_PROMPT), timeout=5) == PASSWORD_PROMPT
        s.sendall(password.encode() + b"\r\n")
        assert recv_exact(s, len(REJECTION), timeout=5) == REJECTION


def http_login(address, user, password):
    """curl's request with Basic credentials; the status it got ("000": none)."""
    return subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                           "--max-time", "10", "--interface", address,
                           "-u", "%s:%s" % (user, password), "http://127.0.0.1/"],
                          capture_output=True, text=True).stdout


def logins_of(address, tries, failures, http_password, telnet_password):
    """A try on HTTP and one on Telnet for each of tries; what went wrong is
    added to failures."""
    for n in tries:
        status = http_login(address, "admin", http_password % n)
        if status != "401":
            failures.append(("HTTP", n, status))
        try:
            telnet_login(address, "root", telnet_password % n)
        except (AssertionError, OSError) as e:
            failures.append(("Telnet", n, repr(e)))


def test_a_crowd_of_idle_connections_does_not_keep_a_client_out(lw):
    lw.serve(["Telnet", "HTTP"])
    crowd = Crowd([23, 80])
    client = "127.0.0.50"
    tries, failures = [], []
    try:
        # Twenty seconds of it, inside the decoys' first waits (30 and 60 s),
        # so that the crowd's connections are held, not closed and refilled.
        end = time.monotonic() + 20
        while time.monotonic() < end:
            tries.append(len(tries))
            logins_of(client, tries[-1:], failures, "hunter%d", "toor%d")
    finally:
        crowd.stop()
    assert crowd.opened >= 160
    assert not failures, failures
    expected = {("HTTP", "admin", "hunter%d" % n) for n in tries} | \
               {("Telnet", "root", "toor%d" % n) for n in tries}

    def logged():
        got = {(r["service"], r.get("user"), r.get("password"))
               for r in records(default_journal(lw))
               if r.get("peer") == client and r["kind"] in ("auth-attempt", "login-attempt")}
        return got if got >= expected else None
    lw.wait_for(logged, 20, "the client's credentials recorded")


def test_thousands_of_idle_connections_leave_newcomers_served(lw):
    # More idle connections to each of HTTP and Telnet than a service
    # holds, from 128 addresses, held well inside the decoys' first waits.
    lw.serve(["Telnet", "HTTP"])
    crowd = []
    try:
        for i in range(CONNECTIONS_PER_SERVICE * 4 + 2):
            for port in (80, 23):
                crowd.append(connect_from("127.0.1.%d" % (1 + i % 128), port))
        lw.wait_for(lambda: accept_queue([23, 80]) == 0, 30, "the program to take them all")
        assert sum(1 for s in crowd if still_held(s)) >= 2 * CONNECTIONS_PER_SERVICE
        failures = []
        logins_of("127.0.0.50", range(30), failures, "probe%d", "probe%d")
        assert not failures, failures
    finally:
        for s in crowd:
            s.close()
