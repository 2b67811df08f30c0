#!/usr/bin/env python3
"""How many attempts a second the decoys take from 1 and 16 clients at once,
each attempt a connection of its own, side by side with bare loops of ours
in the same run under the same Wine:

- SQL Server: PRELOGIN and its reply, LOGIN7 and the 18456 refusal;
- Remote Desktop: the Connection Request, the Confirm, the TLS ClientHello
  and the alert that ends it;
- VNC: the RFB 3.8 versions, the security choice, the challenge, the
  response and the refusal;
- FTP, classic: the banner to the close;
- FTP, Windows Server persona: the greeting, USER, 331, PASS, 530;
- HTTP: a request with Basic credentials and the 401 to the close;

against the bare accept-send-close loop (bench/bare_accept.cpp) and the bare
64-thread loop (bench/telnet_http_bare.cpp, buffered, concurrent: its http
mode for HTTP, its ftp mode for the persona's FTP). Every decoy and its bare
loops take turns of ROUND seconds in each round (the FTP bench's way), so a
shared machine's load weighs on all alike; each figure is the total of its
turns. The client is bench/attack_client.c, a native threaded C client with
TCP_NODELAY built here with gcc, so that it costs no Wine time.

Also the CPU seconds (user + system) that the program's process and its
wineserver spend per 1000 SQL Server logins, and the bare accept loop's
process and wineserver per 1000 of its connections, from /proc.

The events go to the warnings window and the journal (the default outputs).

Run as root (private network namespace):

    /usr/bin/python3 bench/engine_attacks.py [ROUNDS [ROUND_SECONDS [OLD_EXE]]]

OLD_EXE, a qmrlw.exe of an earlier build, is measured the same way after
this build, beside the same bare loops.
"""
import os
import subprocess
import sys
import tempfile

from bench_common import Bed, conftest
from new_decoys import CLIENT_HELLO, PRELOGIN, RDP_REQUEST, login7
from telnet_http_decoys import REPLY_SIZE, REQUEST, clearer

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENTS = (1, 16)
TICKS = os.sysconf("SC_CLK_TCK")

# Each attempt's steps (see attack_client.c).
SCRIPTS = {
    "mssql": [("send", PRELOGIN), ("bytes", 37), ("send", login7("sa", "Summer2026")),
              ("close", -1)],
    "rdp": [("send", RDP_REQUEST), ("bytes", 19), ("send", CLIENT_HELLO), ("close", 7)],
    "vnc": [("bytes", 12), ("send", b"RFB 003.008\n"), ("bytes", 2), ("send", b"\x02"),
            ("bytes", 16), ("send", b"r" * 16), ("close", 29)],
    "banner": [("close", 28)],
    "ftplogin": [("lines", 1), ("send", b"USER administrator\r\n"), ("lines", 1),
                 ("send", b"PASS Winter2026!\r\n"), ("lines", 1)],
    "http": [("send", REQUEST), ("close", REPLY_SIZE)],
}

# (name, title, port, script, bare loop it is compared with); bare loops
# compare with themselves.
CLASSIC = [
    ("bare accept", "bare accept-send-close loop", 2121, "banner", None),
    ("bare 64 http", "bare 64-thread loop, HTTP", 8080, "http", None),
    ("mssql", "SQL Server LOGIN7", 1433, "mssql", "bare accept"),
    ("rdp", "Remote Desktop request", 3389, "rdp", "bare accept"),
    ("vnc", "VNC auth", 5900, "vnc", "bare accept"),
    ("banner", "FTP banner (classic)", 21, "banner", "bare accept"),
    ("http", "HTTP 401 + Basic", 80, "http", "bare 64 http"),
]
WINDOWS = [
    ("bare 64 ftp", "bare 64-thread loop, FTP login", 2122, "ftplogin", None),
    ("ftplogin", "FTP login (Windows persona)", 21, "ftplogin", "bare 64 ftp"),
]


def write_script(folder, name):
    path = os.path.join(folder, name + ".steps")
    with open(path, "w") as f:
        for kind, value in SCRIPTS[name]:
            f.write("%s %s\n" % (kind, value.hex() if kind == "send" else value))
    return path


def build_client(folder):
    exe = os.path.join(folder, "attack_client")
    subprocess.run(["gcc", "-O2", "-Wall", "-pthread", "-o", exe,
                    os.path.join(HERE, "attack_client.c")], check=True)
    return exe


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wineserver_pid(prefix):
    """The wineserver of a Wine prefix (started by conftest with it in its
    environment)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() + b"\0" in f.read():
                    return int(entry)
        except OSError:
            continue
    return None


class Target:
    turns = 0

    def __init__(self, row, folder, pids):
        self.name, self.title, self.port, script, self.bare = row
        self.script = write_script(folder, script)
        self.pids = pids  # whose CPU time its turns are charged
        self.done = dict.fromkeys(CLIENTS, 0)
        self.failed = dict.fromkeys(CLIENTS, 0)
        self.elapsed = dict.fromkeys(CLIENTS, 0.0)
        self.cpu = {count: [0.0] * len(pids) for count in CLIENTS}

    def turn(self, client, count, seconds):
        before = [cpu_seconds(p) for p in self.pids]
        # Each turn from addresses of its own (see attack_client.c).
        Target.turns += 1
        out = subprocess.run([client, self.script, str(self.port), str(count), str(seconds),
                              str(Target.turns)],
                             check=True, capture_output=True, text=True).stdout.split()
        for i, p in enumerate(self.pids):
            self.cpu[count][i] += cpu_seconds(p) - before[i]
        self.done[count] += int(out[0])
        self.failed[count] += int(out[1])
        self.elapsed[count] += float(out[2])

    def cpu_per_1000(self, count):
        """CPU seconds per 1000 attempts: in all, then of each process."""
        each = [1000 * c / max(self.done[count], 1) for c in self.cpu[count]]
        return [sum(each)] + each

    def rate(self, count):
        return self.done[count] / self.elapsed[count]


def run_rounds(targets, client, rounds, seconds, clear):
    for _ in range(rounds):
        for count in CLIENTS:
            for target in targets:
                target.turn(client, count, seconds)
        clear()


def report(targets):
    by_name = {t.name: t for t in targets}
    for t in targets:
        line = "%-32s" % t.title
        for count in CLIENTS:
            line += "  %2d clients %7.1f/s" % (count, t.rate(count))
            if t.bare:
                line += " (%.2f of %s)" % (t.rate(count) / by_name[t.bare].rate(count), t.bare)
            if t.failed[count]:
                line += " [%d failed]" % t.failed[count]
        print(line, flush=True)


def program(bed, services, persona=None, exe=None):
    lw = conftest.Lurewatch(bed.display, tempfile.mkdtemp(dir=bed.tmp))
    lw.install(services=services, quiet=0)
    if persona:
        lw.seed({conftest.PRODUCT_KEY: {"Persona": persona}})
    lw.start(exe=exe)
    return lw


def classic(bed, client, rounds, seconds, bare_pids, exe=None):
    """The classic persona's rows and the bare loops, in rounds; their
    figures as printed."""
    lw = program(bed, ["FTP", "HTTP", "MSSQL", "VNC", "RDP"], exe=exe)
    try:
        for port in (21, 80, 1433, 3389, 5900):
            conftest.wait_listening(port)
        decoy_pids = [lw.proc.pid, wineserver_pid(lw.prefix)]
        targets = [Target(row, bed.tmp, bare_pids if row[0] == "bare accept" else decoy_pids)
                   for row in CLASSIC]
        logged = [0]
        run_rounds(targets, client, rounds, seconds, clearer(lw, logged))
    finally:
        lw.stop()
    print("classic persona%s, %d rounds of %.1f s turns, %d lines logged:"
          % (", " + exe if exe else "", rounds, seconds, logged[0]))
    report(targets)
    by_name = {t.name: t for t in targets}
    for count in CLIENTS:
        sql, bare = by_name["mssql"], by_name["bare accept"]
        print("CPU s per 1000, %2d clients: SQL Server logins %.2f (program %.2f + its "
              "wineserver %.2f), bare accept loop connections %.2f (%.2f + %.2f); "
              "ratio %.2f" % ((count,) + tuple(sql.cpu_per_1000(count)) +
                              tuple(bare.cpu_per_1000(count)) +
                              (sql.cpu_per_1000(count)[0] /
                               max(bare.cpu_per_1000(count)[0], 1e-9),)))
    banner, bare = by_name["banner"], by_name["bare accept"]
    print("classic FTP banner / bare accept loop: 1 client %.2f (goal 0.95), 16 clients "
          "%.2f (goal %.2f: the d3ada3f build's 4296/s against its bare loop's 5138/s)"
          % (banner.rate(1) / bare.rate(1), banner.rate(16) / bare.rate(16), 4296 / 5138))


def windows(bed, client, rounds, seconds, exe=None):
    lw = program(bed, ["FTP"], persona="windows", exe=exe)
    try:
        conftest.wait_listening(21)
        targets = [Target(row, bed.tmp, []) for row in WINDOWS]
        logged = [0]
        run_rounds(targets, client, rounds, seconds, clearer(lw, logged))
    finally:
        lw.stop()
    print("Windows Server persona%s, %d lines logged:" % (", " + exe if exe else "", logged[0]))
    report(targets)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    old_exe = sys.argv[3] if len(sys.argv) > 3 else None
    bed = Bed()
    helpers = []
    try:
        client = build_client(bed.tmp)
        helpers = [bed.helper("bare_accept", 2121),
                   bed.helper("telnet_http_bare", "http", 8080, "buffered", "concurrent"),
                   bed.helper("telnet_http_bare", "ftp", 2122, "buffered", "concurrent")]
        for port in (2121, 8080, 2122):
            conftest.wait_listening(port)
        bare_pids = [helpers[0].pid, wineserver_pid(bed.lw.prefix)]
        # An earlier build, when given, takes its turn after this one's, each
        # beside the same bare loops, so the two are compared as ratios.
        for exe in [None] + ([old_exe] if old_exe else []):
            classic(bed, client, rounds, seconds, bare_pids, exe)
            windows(bed, client, rounds, seconds, exe)
    finally:
        for h in helpers:
            h.kill()
            h.wait()
        bed.close()


if __name__ == "__main__":
    main()
