#!/usr/bin/env python3
"""What idle connections cost the program: every TCP decoy on (classic
persona, Fake Replies on), then PER_SERVICE connections to each decoy that
holds a silent client (those that answer and close at once, such as the
classic FTP banner, are left out), from 128 loopback addresses, none of
which says anything. Reported: the resident set size and thread count of
the program's process (and the RSS of its wineserver) before and after, the
connections the program still holds at the end, and the resident bytes per
held connection; and whether 30 HTTP and 30 Telnet probes from another address
are served while they are held. The sockets' own memory is the kernel's and is in neither
figure, except the wineserver's handle of each.

The figures are taken within the decoys' first wait for the client (30 s
for HTTP, longer for the others), so the connections are still held.

Run as root (private network namespace):

    /usr/bin/python3 bench/idle_memory.py [PER_SERVICE [SERVICE,SERVICE...]]

for instance `idle_memory.py 4098 HTTP,Telnet` for 4,098 idle connections to
each of those two from the 128 addresses.
"""
import collections
import resource
import socket
import sys
import time

from bench_common import Bed, conftest, read_to_close
from engine_attacks import wineserver_pid
from telnet_http_decoys import PROMPT, REPLY_SIZE, REQUEST, recv_exact

TCP_SERVICES = ["FTP", "Telnet", "SMTP", "HTTP", "POP3", "IMAP2", "MSSQL", "VNC", "RDP"]
ADDRESSES = 128
IP_BIND_ADDRESS_NO_PORT = 24


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def open_idle(port, index):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind(("127.0.%d.%d" % (1 + index % ADDRESSES // 250, 1 + index % ADDRESSES % 250), 0))
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


def probe(port):
    """One HTTP request or Telnet prompt from 127.0.0.250; whether it was
    answered as the decoy answers."""
    try:
        with socket.socket() as s:
            s.settimeout(10)
            s.bind(("127.0.0.250", 0))
            s.connect(("127.0.0.1", port))
            if port == 80:
                s.sendall(REQUEST)
                return len(read_to_close(s)) == REPLY_SIZE
            s.sendall(b"\x00")  # no option negotiation: the prompt at once
            return recv_exact(s, len(PROMPT)) == PROMPT
    except OSError:
        return False


def main():
    per_service = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    only = sys.argv[2].split(",") if len(sys.argv) > 2 else TCP_SERVICES
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    bed = Bed()
    lw = bed.lw
    sockets = []
    try:
        lw.install(services=TCP_SERVICES, quiet=0)
        lw.start()
        ports = [conftest.PORTS[name] for name in TCP_SERVICES]
        for port in ports:
            conftest.wait_listening(port)
        # Which decoys hold a silent client: one connection each, looked at
        # after three seconds.
        probes = [(port, open_idle(port, 0)) for port in ports]
        time.sleep(3)
        holding = [port for port, s in probes if conftest.still_held(s)
                   and port in [conftest.PORTS[name] for name in only]]
        for _, s in probes:
            s.close()
        time.sleep(2)
        pid, server = lw.proc.pid, wineserver_pid(lw.prefix)
        before = (status(pid, "VmRSS"), status(pid, "Threads"), status(server, "VmRSS"))
        print("decoys holding a silent client: %s" % ", ".join(
            name for name in TCP_SERVICES if conftest.PORTS[name] in holding))
        print("before: program RSS %d kB, %d threads; wineserver RSS %d kB" % before)
        began = time.monotonic()
        for i in range(per_service):
            for port in holding:
                sockets.append(open_idle(port, i))
        opened = time.monotonic() - began
        lw.wait_for(lambda: conftest.accept_queue(holding) == 0, 60,
                    "the program to take the idle connections")
        taken = time.monotonic() - began
        time.sleep(2)
        after = (status(pid, "VmRSS"), status(pid, "Threads"), status(server, "VmRSS"),
                 status(pid, "VmHWM"))
        kept = {port: 0 for port in holding}
        for i, s in enumerate(sockets):
            if conftest.still_held(s):
                kept[holding[i % len(holding)]] += 1
        still = sum(kept.values())
        print("%d idle connections opened in %.1f s, all taken after %.1f s, %d still held (%s)"
              % (len(sockets), opened, taken, still,
                 ", ".join("%s %d" % (name, kept[conftest.PORTS[name]]) for name in TCP_SERVICES
                           if conftest.PORTS[name] in kept)))
        kinds = collections.Counter(r["kind"] for r in
                                    conftest.records(conftest.default_journal(lw), own=True))
        print("records so far: %s" % ", ".join("%s %d" % k for k in sorted(kinds.items())))
        print("after:  program RSS %d kB (peak %d kB), %d threads; wineserver RSS %d kB"
              % (after[0], after[3], after[1], after[2]))
        grown = (after[0] - before[0]) * 1024
        print("program RSS grown by %d kB: %.0f bytes per held connection (goal <= 16384); "
              "wineserver grown by %d kB: %.0f bytes per held connection; threads %+d"
              % (grown / 1024, grown / max(still, 1), after[2] - before[2],
                 (after[2] - before[2]) * 1024 / max(still, 1), after[1] - before[1]))
        # While they are held: is a newcomer still served? Thirty probes of
        # each of HTTP and Telnet from an address of its own.
        served = {port: sum(probe(port) for _ in range(30)) for port in (80, 23)
                  if port in holding}
        print("probes from another address served while they are held: %s"
              % ", ".join("%s %d/30" % (name, served[conftest.PORTS[name]])
                          for name in ("HTTP", "Telnet") if conftest.PORTS[name] in served))
    finally:
        for s in sockets:
            s.close()
        bed.close()


if __name__ == "__main__":
    main()
