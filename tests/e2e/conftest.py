"""The test bed for end-to-end tests: the real qmrlw.exe under Wine.

Each pytest worker process moves into a network namespace of its own (only
loopback, so the real ports 21..31337 are free and nothing leaves the
machine) and starts its own virtual display. Each test gets a fresh copy of a
pristine 32-bit Wine prefix with its own wineserver, so the registry is
exactly what the test seeds.

The fixture `lw` is a `Lurewatch`: seed the registry, start the program, read
the warnings window's lines and drive the program's windows through our
Win32 test tool lwctl.exe.
"""
import ctypes
import fcntl
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("LW_BUILD", os.path.join(ROOT, "build"))
EXE = os.path.join(BUILD, "qmrlw.exe")
LWCTL = os.path.join(BUILD, "lwctl.exe")
TEMPLATE = os.environ.get("LW_TEMPLATE", "/tmp/lurewatch-template-prefix")

PRODUCT_KEY = r"HKLM\SOFTWARE\Quillmere, Inc.\Lurewatch 1.0"
MAKER_KEY = r"HKLM\SOFTWARE\Quillmere, Inc."
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Lurewatch 1.0"
SERVICES = ["Back Orifice", "FTP", "Telnet", "SMTP", "HTTP", "POP3", "IMAP2", "MSSQL", "VNC",
            "RDP"]
PORTS = {"Back Orifice": 31337, "FTP": 21, "Telnet": 23, "SMTP": 25, "HTTP": 80,
         "POP3": 110, "IMAP2": 143, "MSSQL": 1433, "VNC": 5900, "RDP": 3389}
LISTEN_COMMANDS = {"Back Orifice": 40014, "FTP": 40015, "Telnet": 40016, "SMTP": 40017,
                   "HTTP": 40018, "POP3": 40020, "IMAP2": 40021, "MSSQL": 40031, "VNC": 40033,
                   "RDP": 40032}

# "Mon Jan 04 09:05:03": the time stamp every event line begins with.
STAMP = r"(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d"

# The records the program writes to the outputs about itself, never to the
# list: tests that compare the outputs with the list leave them out.
OWN_KINDS = {"start", "stop", "heartbeat", "test", "session-end"}

WINE_ENV = {"WINEARCH": "win32", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}

CLONE_NEWNET = 0x40000000


def _enter_private_network():
    if os.environ.get("LW_SHARED_NETWORK"):
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise RuntimeError("cannot make a private network namespace (run as root): errno %d"
                           % ctypes.get_errno())
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


_enter_private_network()


def _quiet_run(args, env, timeout=60, check=False):
    return subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout, check=check)


def make_template():
    """The pristine prefix, made once per machine and shared (under a lock)."""
    with open(TEMPLATE + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(TEMPLATE, "system.reg")):
            return
        tmp = TEMPLATE + ".tmp.%d" % os.getpid()
        shutil.rmtree(tmp, ignore_errors=True)
        env = dict(os.environ, WINEPREFIX=tmp, **WINE_ENV)
        env.pop("DISPLAY", None)
        _quiet_run(["wineboot", "-i"], env, timeout=300, check=True)
        _quiet_run(["wineserver", "-w"], env, timeout=120)
        shutil.rmtree(TEMPLATE, ignore_errors=True)
        os.rename(tmp, TEMPLATE)


def copy_prefix(dest):
    """A copy of the template: the big read-only part hard-linked, the registry copied."""
    subprocess.run(["cp", "-al", TEMPLATE, dest], check=True)
    for name in ("system.reg", "user.reg", "userdef.reg"):
        os.unlink(os.path.join(dest, name))
        shutil.copy(os.path.join(TEMPLATE, name), os.path.join(dest, name))


class Display:
    # Several workers start their displays at once; on a machine where no X
    # server has run yet they race to make the socket folder, and the losers
    # give up. So the folder is made first, and a failed start is tried again.
    ATTEMPTS = 3

    def __init__(self):
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        complaint = b""
        for _ in range(self.ATTEMPTS):
            r, w = os.pipe()
            with tempfile.TemporaryFile() as errors:
                self.proc = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                     "tcp"], pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=errors)
                os.close(w)
                with os.fdopen(r) as f:
                    number = f.readline().strip()
                if number:
                    self.name = ":" + number
                    return
                self.proc.wait()
                errors.seek(0)
                complaint = errors.read()[-2000:]
            time.sleep(0.5)
        raise RuntimeError("Xvfb did not start: %s" % complaint.decode("latin-1"))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


@pytest.fixture(scope="session")
def display():
    if not os.path.exists(EXE):
        pytest.exit("build qmrlw.exe first (%s)" % EXE, returncode=2)
    make_template()
    d = Display()
    yield d
    d.stop()


def reg_file_text(values):
    """values: {key: {name: value}}; int -> REG_DWORD, str -> REG_SZ, None -> key only."""
    lines = ["REGEDIT4", ""]
    for key, entries in values.items():
        lines.append("[%s]" % key.replace("HKLM", "HKEY_LOCAL_MACHINE", 1))
        for name, value in (entries or {}).items():
            quoted = '"%s"' % name.replace("\\", "\\\\").replace('"', '\\"')
            if isinstance(value, int):
                lines.append("%s=dword:%08x" % (quoted, value & 0xFFFFFFFF))
            else:
                lines.append('%s="%s"' % (quoted, value.replace("\\", "\\\\").replace('"', '\\"')))
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


class Lurewatch:
    """One fresh Wine prefix with its wineserver, and the program in it."""

    def __init__(self, display, tmp_path):
        self.tmp = str(tmp_path)
        self.prefix = os.path.join(self.tmp, "prefix")
        copy_prefix(self.prefix)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, DISPLAY=display.name, **WINE_ENV)
        _quiet_run(["wineserver", "-p"], self.env)
        _quiet_run(["wine", "cmd", "/c", "exit"], self.env)
        self.proc = None
        self.exe = EXE

    # -- registry ---------------------------------------------------------
    def seed(self, values):
        """Import registry values: {key: {name: value}} (see reg_file_text)."""
        path = os.path.join(self.tmp, "seed.reg")
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(reg_file_text(values))
        _quiet_run(["wine", "regedit", "/S", self.winpath(path)], self.env, check=True)

    def install(self, services=(), quiet=1, run_value=None, extra=None):
        """The registry as an installation leaves it, with the given services on."""
        product = {"quiet": quiet}
        for name in SERVICES:
            product[name] = 1 if name in services else 0
        values = {PRODUCT_KEY: product,
                  UNINSTALL_KEY: {"DisplayName": "Lurewatch 1.0",
                                  "UninstallString": '"C:\\qmrlw.exe" -u'}}
        if run_value is not None:
            values[RUN_KEY] = {"QMRLW": run_value}
        if extra:
            values.update(extra)
        self.seed(values)

    def reg_query(self, key):
        """{name: (type, data)} of a key's values, or None when the key is missing."""
        r = subprocess.run(["wine", "reg", "query", key], env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.decode("latin-1").splitlines():
            m = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
            if m:
                name, kind, data = m.groups()
                if kind == "REG_DWORD":
                    data = int(data, 16)
                values[name] = (kind, data)
        return values

    def reg_subkeys(self, key):
        r = subprocess.run(["wine", "reg", "query", key], env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            return None
        prefix = key.replace("HKLM", "HKEY_LOCAL_MACHINE", 1) + "\\"
        return [line[len(prefix):] for line in r.stdout.decode("latin-1").splitlines()
                if line.startswith(prefix)]

    # -- the program --------------------------------------------------------
    def winpath(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def start(self, *args, exe=None, wait=True):
        """Start the program; with wait, until its warnings window exists."""
        self.proc = subprocess.Popen(["wine", exe or self.exe] + list(args), env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if wait:
            self.wait_for(lambda: self.ctl_ok("count"), 30, "the warnings window")
        return self.proc

    def spawn(self, *args, exe=None):
        """Another process of the program (a second copy, -u, -r ...)."""
        return subprocess.Popen(["wine", exe or self.exe] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def wine(self, *args, timeout=60):
        return subprocess.run(["wine"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def ctl(self, *args, timeout=60):
        """Run lwctl; returns (exit code, output text)."""
        r = subprocess.run(["wine", LWCTL] + [str(a) for a in args], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout.decode("latin-1")

    def ctl_ok(self, *args):
        return self.ctl(*args)[0] == 0

    def lines(self):
        code, text = self.ctl("list")
        if code != 0:
            return []
        return text.split("\n")[:-1]

    def events(self):
        """The event lines without their time stamps (which are checked by pattern)."""
        out = []
        for line in self.lines():
            m = re.match("^(%s)    (.*)$" % STAMP, line, re.S)
            out.append(m.group(2) if m else line)
        return out

    def wait_for(self, condition, timeout=20, what="condition"):
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s" % what)
            time.sleep(0.1)

    def wait_events(self, count, timeout=20):
        """Wait until at least count event lines are listed; return all of them."""
        return self.wait_for(lambda: (lambda e: e if len(e) >= count else None)(self.events()),
                             timeout, "%d event lines (have %r)" % (count, self.events()))

    def wait_event(self, pattern, timeout=20):
        rx = re.compile(pattern)
        return self.wait_for(lambda: next((e for e in self.events() if rx.search(e)), None),
                             timeout, "an event matching %r (have %r)" % (pattern, self.events()))

    def answer(self, caption, button, timeout=20):
        """Wait for a dialog box with this caption, press a button; returns its text."""
        code, text = self.ctl("answer", caption, button, timeout, timeout=timeout + 30)
        if code != 0:
            raise AssertionError("no %r box within %ss; boxes: %r" % (caption, timeout,
                                                                   self.ctl("boxes")[1]))
        return text.rstrip("\n").replace("\\r", "\r").replace("\\n", "\n")

    def boxes(self):
        return [tuple(line.split("\t", 1)) for line in self.ctl("boxes")[1].splitlines()]

    def tray_state(self):
        """'down' when the notification area shows the red mark, else 'up'."""
        code, text = self.ctl("traypixels")
        assert code == 0, "no notification area"
        m = re.match(r"red=(\d+) teal=(\d+)", text)
        red, teal = int(m.group(1)), int(m.group(2))
        if red > 0:
            return "down"
        return "up" if teal > 0 else "none"

    def exit_via_tray(self, timeout=30):
        """Exit from the tray menu, confirmed with Yes; returns the exit code."""
        assert self.ctl_ok("tray", 40002)
        self.answer("Warning", 6)
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.ctl("close")
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        _quiet_run(["wineserver", "-k"], self.env)


@pytest.fixture
def lw(display, tmp_path):
    instance = Lurewatch(display, tmp_path)
    yield instance
    instance.stop()
    shutil.rmtree(instance.prefix, ignore_errors=True)


def connect(port, timeout=10):
    """A TCP connection to the monitor on loopback."""
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def recv_all(sock, timeout=15):
    """Everything the peer sends until it closes; a reset ends it too."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


def recv_exact(sock, n, timeout=15):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def listening_ports(udp=False):
    """Local ports bound in this network namespace: TCP in LISTEN state, or UDP
    (IPv4 or IPv6: a dual-stack socket shows in the IPv6 table only)."""
    ports = set()
    for name in (["/proc/net/udp", "/proc/net/udp6"] if udp else ["/proc/net/tcp", "/proc/net/tcp6"]):
        if not os.path.exists(name):
            continue
        with open(name) as f:
            next(f)
            for line in f:
                fields = line.split()
                port = int(fields[1].rsplit(":", 1)[1], 16)
                if udp or fields[3] == "0A":
                    ports.add(port)
    return ports


def wait_listening(port, udp=False, timeout=20):
    """Wait until the port is bound (without connecting, which would be logged)."""
    end = time.monotonic() + timeout
    while port not in listening_ports(udp):
        if time.monotonic() > end:
            raise AssertionError("nothing listens on %s port %d" % ("UDP" if udp else "TCP", port))
        time.sleep(0.05)


def wait_not_listening(port, udp=False, timeout=20):
    end = time.monotonic() + timeout
    while port in listening_ports(udp):
        if time.monotonic() > end:
            raise AssertionError("%s port %d still bound" % ("UDP" if udp else "TCP", port))
        time.sleep(0.05)


def hold_tcp_port(port):
    """Another program listening on the port. Address reuse only lets it bind
    past connections of earlier tests still in TIME_WAIT; the monitor's bind
    still fails while it listens."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(1)
    return s


def tcp_port_free(port):
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def write_lists(tmp_path, users, passwords):
    """A brute-forcer's user and password lists, one entry a line; their paths."""
    users_file = tmp_path / "users.txt"
    passwords_file = tmp_path / "passwords.txt"
    users_file.write_text("\n".join(users) + "\n")
    passwords_file.write_text("\n".join(passwords) + "\n")
    return str(users_file), str(passwords_file)


def default_journal(lw):
    return os.path.join(lw.prefix, "drive_c", "ProgramData", "QMR", "Lurewatch", "events.jsonl")


def records(path, own=False):
    """The journal's records of events; with own, also the program's records
    about itself."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    # Only whole records: the writer may be between two.
    got = [json.loads(line) for line in data.split(b"\n")[:-1]]
    return got if own else [r for r in got if r.get("kind") not in OWN_KINDS]


def wait_records(lw, path, count, timeout=30, own=False):
    return lw.wait_for(lambda: (lambda r: r if len(r) >= count else None)(records(path, own)),
                       timeout, "%d journal records in %s (have %d)"
                       % (count, path, len(records(path, own))))


def wait_kind(lw, kind, count=1, timeout=30):
    """The default journal's records of one kind, once there are count of them."""
    path = default_journal(lw)
    return lw.wait_for(lambda: (lambda r: r if len(r) >= count else None)(
        [x for x in records(path) if x["kind"] == kind]), timeout,
        "%d %s records (have %r)" % (count, kind, records(path)))


def peer_bytes(text):
    """A journal string back to the bytes: each character is one byte."""
    return text.encode("latin-1")


# -- the Event Outputs dialog ---------------------------------------------------
OUTPUTS = 40030
CAPTION = "Event Outputs"
OK, CANCEL = 1, 2
JOURNAL_ON, JOURNAL_PATH, BROWSE = 1030, 1031, 1032
SYSLOG_ON, SERVER, PORT, UDP, TCP = 1033, 1034, 1035, 1036, 1037
EVENT_LOG_ON = 1038
SEND_TEST, TEST_REPORT, POLICY_NOTE = 1039, 1040, 1041
DEFAULT_JOURNAL = r"C:\ProgramData\QMR\Lurewatch\events.jsonl"
OUTPUT_VALUES = ("JournalPath", "SyslogServer", "SyslogPort", "SyslogTransport", "EventLog")


def open_dialog(lw):
    assert lw.ctl_ok("cmd", OUTPUTS)
    assert lw.ctl("waitbox", CAPTION, 20)[0] == 0, "no dialog; boxes: %r" % lw.boxes()


def text(lw, control):
    code, value = lw.ctl("gettext", CAPTION, control)
    assert code == 0
    return value.rstrip("\n")


def flag(lw, verb, control):
    code, value = lw.ctl(verb, CAPTION, control)
    assert code == 0
    return value.strip() == "1"


def stored(lw):
    """The output values stored under the product key."""
    values = lw.reg_query(PRODUCT_KEY) or {}
    return {name: values[name] for name in OUTPUT_VALUES if name in values}


class LoggingRelay:
    """A relay on loopback that passes each connection on to a port of the
    monitor and records the bytes of each direction, so a test sees what a
    client really put on the wire. chunks: (connection number, "C>S" or
    "S>C", bytes) in the order they passed."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.chunks = []
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.ports = {}  # connection number: the port the monitor sees it come from
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.connections += 1
                number = self.connections
                self.ports[number] = server.getsockname()[1]
            for a, b, tag in ((client, server, "C>S"), (server, client, "S>C")):
                threading.Thread(target=self._pump, args=(a, b, tag, number), daemon=True).start()

    def _pump(self, source, sink, tag, number):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self.lock:
                self.chunks.append((number, tag, data))
            try:
                sink.sendall(data)
            except OSError:
                return

    def sent(self, tag="C>S"):
        """What went one way, per connection: {number: bytes}."""
        with self.lock:
            out = {}
            for number, t, data in self.chunks:
                if t == tag:
                    out[number] = out.get(number, b"") + data
            return out

    def close(self):
        self.listener.close()
