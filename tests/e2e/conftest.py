"""The test bed for end-to-end tests: the real qmrlw.exe under Wine.

Each pytest worker process moves into a network namespace of its own (only
loopback, so the real ports 21..31337 are free and nothing leaves the
machine) and starts its own virtual display. Each test gets a fresh copy of a
pristine 32-bit Wine prefix with its own wineserver, so the registry is
exactly what the test seeds.

The fixture `lw` is a `Lurewatch`: seed the registry, start the program, read
the warnings window's lines and drive the program's windows through our
Win32 test tool lwctl.exe. The pieces more than one test module uses live
here too (the window tests' clicks and browser, the installer's dialogs, the
journal's records, Back Orifice datagrams); a test module imports only from
this file. Every wait is scaled by LW_TIME_SCALE (see scaled()).
"""
import base64
import ctypes
import fcntl
import getpass
import json
import os
import pty
import re
import select
import shutil
import socket
import struct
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
            "RDP", "SSH"]
PORTS = {"Back Orifice": 31337, "FTP": 21, "Telnet": 23, "SMTP": 25, "HTTP": 80,
         "POP3": 110, "IMAP2": 143, "MSSQL": 1433, "VNC": 5900, "RDP": 3389,
         "SSH": 22}
LISTEN_COMMANDS = {"Back Orifice": 40014, "FTP": 40015, "Telnet": 40016, "SMTP": 40017,
                   "HTTP": 40018, "POP3": 40020, "IMAP2": 40021, "MSSQL": 40031, "VNC": 40033,
                   "RDP": 40032, "SSH": 40034}

# "Mon Jan 04 09:05:03": the time stamp every event line begins with.
STAMP = r"(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d"

# The records the program writes to the outputs about itself, never to the
# list: tests that compare the outputs with the list leave them out.
OWN_KINDS = {"start", "stop", "heartbeat", "test", "session-end"}

# Every wait of the suite is a deadline in seconds multiplied by this scale;
# on a loaded machine LW_TIME_SCALE=2 (or more) gives each wait for a window,
# a box, a line or a peer that much longer, and changes nothing else.


def persona_names(sensor=None):
    """The Windows Server persona host's names for a sensor name (None: this
    computer's): NetBIOS names in capitals, DNS names in small letters, in the
    computer's DNS domain or, outside one, the persona's own."""
    label = (sensor or socket.gethostname()).split(".")[0].lower()[:15]
    domain = socket.getfqdn().partition(".")[2].lower() or "corp.local"
    return {"netbios": label.upper(), "netbiosDomain": domain.split(".")[0].upper()[:15],
            "dns": label + "." + domain, "dnsDomain": domain, "label": label}


def ntlm_v2_matches(line, password):
    """Whether a NetNTLMv2 line as crackers read it (user::domain:challenge:
    NTProofStr:blob) was made with this password, by an MD4 and HMAC-MD5 of
    the test's own."""
    import hashlib
    import hmac
    from Cryptodome.Hash import MD4
    user, empty, domain, challenge, proof, blob = line.split(":")
    assert empty == ""
    nt_hash = MD4.new(password.encode("utf-16-le")).digest()
    key = hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
    made = hmac.new(key, bytes.fromhex(challenge) + bytes.fromhex(blob), hashlib.md5).digest()
    return made.hex() == proof


TIME_SCALE = float(os.environ.get("LW_TIME_SCALE") or 1)


def scaled(seconds):
    """A wait of this many seconds on this machine."""
    return seconds * TIME_SCALE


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
                          stderr=subprocess.DEVNULL, timeout=scaled(timeout), check=check)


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

    def install(self, services=(), quiet=1, run_value=None, extra=None, settings=None):
        """The registry as an installation leaves it, with the given services on
        and any further product-key values in settings."""
        product = {"quiet": quiet}
        for name in SERVICES:
            product[name] = 1 if name in services else 0
        product.update(settings or {})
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
                           capture_output=True, timeout=scaled(60))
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
                           capture_output=True, timeout=scaled(60))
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

    def serve(self, services, quiet=0, persona=None, sensor=None, syslog=None, transport=None,
              journal=None, event_log=None, settings=None, wait=True):
        """Installed with these services (names of PORTS) on, Fake Replies on
        unless quiet, the persona ("windows") and sensor name given, the
        outputs given (a syslog collector's address and its transport, the
        journal's path, the Event Log on or off) and any further product-key
        values, started; with wait, until its window is up and every one of
        the services listens; without, at once, as when a box is to stand in
        the way. The program's process."""
        values = dict(settings or {})
        for name, value in (("Persona", persona), ("SensorName", sensor), ("SyslogServer", syslog),
                            ("SyslogTransport", transport), ("JournalPath", journal),
                            ("EventLog", event_log)):
            if value is not None:
                values[name] = value
        self.install(services=services, quiet=quiet, settings=values)
        self.start(wait=wait)
        if wait:
            for name in services:
                wait_listening(PORTS[name], udp=name == "Back Orifice")
        return self.proc

    def spawn(self, *args, exe=None):
        """Another process of the program (a second copy, -u, -r ...)."""
        return subprocess.Popen(["wine", exe or self.exe] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def wine(self, *args, timeout=60):
        return subprocess.run(["wine"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=scaled(timeout))

    def ctl(self, *args, timeout=60):
        """Run lwctl; returns (exit code, output text)."""
        r = subprocess.run(["wine", LWCTL] + [str(a) for a in args], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=scaled(timeout))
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
        end = time.monotonic() + scaled(timeout)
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
        code, text = self.ctl("answer", caption, button, scaled(timeout), timeout=timeout + 30)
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
        return self.proc.wait(scaled(timeout))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.ctl("close")
            try:
                self.proc.wait(scaled(10))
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
    return socket.create_connection(("127.0.0.1", port), timeout=scaled(timeout))


def recv_all(sock, timeout=15):
    """Everything the peer sends until it closes; a reset ends it too."""
    sock.settimeout(scaled(timeout))
    data = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


def exchange(port, data, close=False):
    """Send data on a new connection to port and take everything up to the
    close (or reset); with close, our side's sending is shut after data."""
    with connect(port) as s:
        s.sendall(data)
        if close:
            s.shutdown(socket.SHUT_WR)
        return recv_all(s)


def basic(user, password):
    """The Base64 credentials of an HTTP Basic authorization."""
    return base64.b64encode(user + b":" + password)


def recv_exact(sock, n, timeout=15):
    sock.settimeout(scaled(timeout))
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def socket_table(names):
    """The rows of the kernel's socket tables (/proc/net/tcp and the like),
    each split into its fields, with the local port as a number first."""
    for name in names:
        if not os.path.exists(name):
            continue
        with open(name) as f:
            next(f)
            for line in f:
                fields = line.split()
                yield [int(fields[1].rsplit(":", 1)[1], 16)] + fields


def listening_ports(udp=False, v6_only=False):
    """Local ports bound in this network namespace: TCP in LISTEN state, or UDP
    (IPv4 or IPv6: a dual-stack socket shows in the IPv6 table only); with
    v6_only, those bound over IPv6."""
    tables = ["/proc/net/udp", "/proc/net/udp6"] if udp else ["/proc/net/tcp", "/proc/net/tcp6"]
    return {row[0] for row in socket_table(tables[1:] if v6_only else tables)
            if udp or row[4] == "0A"}


def accept_queue(ports):
    """Connections waiting in the listening sockets' queues of these TCP
    ports: completed handshakes the program has not taken yet."""
    return sum(int(row[5].split(":")[1], 16)
               for row in socket_table(["/proc/net/tcp", "/proc/net/tcp6"])
               if row[4] == "0A" and row[0] in ports)


def still_held(sock):
    """Whether the program still holds a connection: what it has sent is
    read and dropped; its close or reset is the end."""
    blocking = sock.gettimeout()
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(65536):
                return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.settimeout(blocking)


def wait_listening(port, udp=False, timeout=20, v6_only=False):
    """Wait until the port is bound (without connecting, which would be logged)."""
    end = time.monotonic() + scaled(timeout)
    while port not in listening_ports(udp, v6_only):
        if time.monotonic() > end:
            raise AssertionError("nothing listens on %s%s port %d" % (
                "IPv6 " if v6_only else "", "UDP" if udp else "TCP", port))
        time.sleep(0.05)


def wait_not_listening(port, udp=False, timeout=20):
    end = time.monotonic() + scaled(timeout)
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


def medusa_http_basic(users, passwords, cwd):
    """medusa's HTTP Basic module, one thread, against port 80 with these
    lists; its output, once it is seen to have run through and found no
    account."""
    r = subprocess.run(["medusa", "-h", "127.0.0.1", "-U", users, "-P", passwords, "-M", "http",
                        "-m", "AUTH:BASIC", "-t", "1"], capture_output=True, timeout=scaled(120),
                       cwd=str(cwd))
    out = r.stdout.decode("latin-1")
    assert r.returncode == 0, out + r.stderr.decode("latin-1")
    assert "ACCOUNT FOUND" not in out and "SUCCESS" not in out, out
    return out


# -- the shared pieces of the window tests --------------------------------
HOME = "http://www.quillmere.example/"
WARNINGS = "QMR Lurewatch - Warnings"
BROWSER_FOLDER = r"C:\Program Files\Fake Browser"
BROWSER = BROWSER_FOLDER + r"\lwbrowser.exe"


def lwinput(lw, *args):
    """A real click or key press on one of the program's dialogs (lwinput.exe)."""
    r = subprocess.run(["wine", os.path.join(BUILD, "lwinput.exe")] + [str(a) for a in args],
                       env=lw.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=scaled(60))
    assert r.returncode == 0, "lwinput %r: exit code %d" % (args, r.returncode)


def draw_frames(lw):
    """The virtual display has no window manager: let Wine draw the captions
    and close boxes itself, so that they are there to be seen and clicked."""
    lw.seed({r"HKEY_CURRENT_USER\Software\Wine\X11 Driver": {"Decorated": "N"}})


def temp_folder(lw):
    return os.path.join(lw.prefix, "drive_c", "users", getpass.getuser(), "Temp")


def unix_path(lw, windows_path):
    assert windows_path[:3].upper() == "C:\\"
    return os.path.join(lw.prefix, "drive_c", *windows_path[3:].split("\\"))


class Browser:
    """The stand-in browser, registered as the program that opens .html files."""

    def __init__(self, lw):
        self.lw = lw
        folder = unix_path(lw, BROWSER_FOLDER)
        os.makedirs(folder)
        shutil.copy(os.path.join(BUILD, "lwbrowser.exe"), folder)
        self.record = os.path.join(folder, "opened.txt")
        command = '"%s" "%%1"' % BROWSER
        reg = os.path.join(lw.tmp, "browser.reg")
        with open(reg, "w", newline="") as f:
            f.write("REGEDIT4\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.html]\r\n@=\"LwTestPage\"\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\LwTestPage\\shell\\open\\command]\r\n"
                    "@=\"%s\"\r\n\r\n" % command.replace("\\", "\\\\").replace('"', '\\"'))
        assert lw.wine("regedit", "/S", lw.winpath(reg)).returncode == 0

    def lines(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="latin-1") as f:
            return f.read().splitlines()

    def wait_opened(self, count):
        """The command lines of the browser's starts, once there are count of them."""
        return self.lw.wait_for(lambda: (lambda l: l if len(l) >= count else None)(self.lines()),
                                20, "%d browser starts (have %r)" % (count, self.lines()))

    @staticmethod
    def no_temporary_file(lw):
        path = os.path.join(temp_folder(lw), ".html")
        lw.wait_for(lambda: not os.path.exists(path), 10, "the temporary .html to go")
        return True


def started(address):
    return '"%s" %s' % (BROWSER, address)


@pytest.fixture
def browser(lw):
    draw_frames(lw)
    return Browser(lw)


def start_with_a_line(lw):
    """The monitor with its warnings window shown by a first event."""
    lw.install(services=["FTP"], quiet=0)
    lw.start()
    wait_listening(21)
    with connect(21) as s:
        recv_all(s)
    lw.wait_events(1)


# -- the installer's and uninstaller's dialogs ---------------------------
# A stand-in for a running monitor: slow to free its port, refusing WM_CLOSE,
# or hung.
FAKE_MONITOR = os.path.join(BUILD, "fakemonitor.exe")
# The system's text for a time-out, as Wine words it.
TIMEOUT_TEXT = "Timeout.\r\n"
# Longer than any wait of a test: a hung monitor that never comes back.
HANG_SECONDS = "300"

DEFAULT_FOLDER = r"C:\Program Files\QMR\Lurewatch"
LOGON_QUESTION = ("Do you want Lurewatch to start listening\r\nto the network every time you "
                  "start Windows?")
START_QUESTION = "Do you want Lurewatch to start listening to the network now?"
INSTALL_TEXT = ("This will install Quillmere\xae Lurewatch on your computer in the directory "
                "shown below:")
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Lurewatch"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Lurewatch"


def service_state(lw):
    """The service's state as Wine's sc.exe tells it (RUNNING, STOPPED ...), or None."""
    out = lw.wine("sc", "query", "Lurewatch").stdout.decode("latin-1")
    m = re.search(r"STATE\s+:\s+\d+\s+(\w+)", out)
    return m.group(1) if m else None
YES, NO, OK, CANCEL = 6, 7, 1, 2
FOLDER_EDIT = 1019


def escaped(text):
    return text.replace("\r", "\\r").replace("\n", "\\n")


def answer_box(lw, caption, text, button, timeout=30):
    """Wait until the box with this caption shows exactly this text, then press button.

    Several boxes in a row share a caption; waiting for the text makes sure the
    button goes to the box meant and not to one that is just closing."""
    lw.wait_for(lambda: any(c == caption and t == escaped(text) for c, t in lw.boxes()), timeout,
                "a %r box saying %r (have %r)" % (caption, text, lw.boxes()))
    assert lw.answer(caption, button) == text


def install_dialog(lw, timeout=30):
    """Wait for the Install dialog; returns the folder it proposes."""
    # Its icon controls add texts of their own behind the one that counts.
    lw.wait_for(lambda: any(c == "Install" and t.split("\t")[0] == INSTALL_TEXT
                            for c, t in lw.boxes()), timeout,
                "the Install dialog (have %r)" % lw.boxes())
    return folder_text(lw)


def folder_text(lw):
    code, text = lw.ctl("gettext", "Install", FOLDER_EDIT)
    assert code == 0
    return text.rstrip("\n")


def run_installer(lw, logon, start, folder=None, exe=None):
    """A first start answered through the dialogs; returns the process after it ended."""
    proc = lw.spawn(exe=exe)
    assert install_dialog(lw) == DEFAULT_FOLDER
    if folder is not None:
        assert lw.ctl_ok("settext", "Install", FOLDER_EDIT, folder)
    lw.answer("Install", OK)
    answer_box(lw, "Install", LOGON_QUESTION, logon)
    answer_box(lw, "Install", START_QUESTION, start)
    answer_box(lw, "Install", "Install complete", OK)
    assert proc.wait(scaled(30)) == 0
    return proc


# -- the journal -----------------------------------------------------------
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
JOURNAL_MAX_MB, JOURNAL_FILES = 1042, 1043
DEFAULT_JOURNAL = r"C:\ProgramData\QMR\Lurewatch\events.jsonl"
OUTPUT_VALUES = ("JournalPath", "SyslogServer", "SyslogPort", "SyslogTransport", "EventLog",
                 "JournalMaxMB", "JournalFiles")


def open_dialog(lw):
    assert lw.ctl_ok("cmd", OUTPUTS)
    assert lw.ctl("waitbox", CAPTION, scaled(20))[0] == 0, "no dialog; boxes: %r" % lw.boxes()


def text(lw, control):
    code, value = lw.ctl("gettext", CAPTION, control)
    assert code == 0
    return value.rstrip("\n")


def flag(lw, verb, control):
    code, value = lw.ctl(verb, CAPTION, control)
    assert code == 0
    return value.strip() == "1"


def stored(lw, name=None):
    """The output values stored under the product key; with name, that one
    value's (type, data), None when missing."""
    values = lw.reg_query(PRODUCT_KEY) or {}
    if name is not None:
        return values.get(name)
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


# -- syslog ------------------------------------------------------------------
@pytest.fixture
def collector(tmp_path):
    """A real collector on 127.0.0.1, not started yet, stopped after the test."""
    from collector import Collector  # collector.py imports this module
    c = Collector(str(tmp_path / "collector"))
    yield c
    c.stop()


def wait_messages(lw, collector, count, timeout=60):
    return lw.wait_for(lambda: (lambda m: m if len(m) >= count else None)(collector.messages()),
                       timeout, "%d messages at the collector (have %d)"
                       % (count, len(collector.messages())))


# -- Back Orifice datagrams --------------------------------------------------
BO_MAGIC = b"*!*QWTY?"


def bo_crypt(data):
    """The keystream: the generator restarts from 31337 for every datagram."""
    state = 31337
    out = bytearray(data)
    for i in range(len(out)):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        out[i] ^= (state >> 16) & 0xFF
    return bytes(out)


def bo_request(kind, payload=b""):
    return bo_crypt(BO_MAGIC + struct.pack("<II", 17 + len(payload), 1) + bytes([kind]) + payload)


# -- terminal programs -----------------------------------------------------
def drive_terminal(args, steps, timeout=30):
    """Run a terminal program on a pty; for each (expected, typed) wait for
    the expected text in its output, then type."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(args[0], args)
    out = b""
    try:
        for expected, typed in steps:
            end = time.monotonic() + scaled(timeout)
            while expected not in out:
                left = end - time.monotonic()
                assert left > 0, "no %r in %r" % (expected, out)
                ready, _, _ = select.select([fd], [], [], left)
                if ready:
                    try:
                        chunk = os.read(fd, 4096)
                    except OSError:
                        chunk = b""
                    assert chunk, "the client ended before %r: %r" % (expected, out)
                    out += chunk
            out = out[out.index(expected) + len(expected):]
            os.write(fd, typed)
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)


# -- the Event Log, as Wine's eventlog debug channel shows it ---------------
OWN_IDS = {12, 13, 14, 15, 22}
# The event types of ReportEvent.
INFORMATION, WARNING, ERROR = 4, 2, 1

REPORT = re.compile(r"ReportEventA \(\w+,0x(\w+),0x\w+,0x(\w+),\w+,0x(\w+),")
# Wine cuts a long string, and shows "..." after its closing quote.
STRING = re.compile(r'^\w+:(?:trace|warn|err):eventlog:ReportEventW L"(.*)"(?:\.\.\.)?$')


def wine_string(text):
    """Wine's debug form of a string back to the string."""
    def one(m):
        s = m.group(1)
        return {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}.get(s) or chr(int(s, 16))
    return re.sub(r"\\([\\\"nrt]|[0-9a-fA-F]{4})", one, text)


def start_traced(lw):
    """Start the program with Wine's eventlog channel traced; the trace's path."""
    log = open(lw.tmp + "/wine.err", "w")
    lw.proc = subprocess.Popen(["wine", lw.exe], env=dict(lw.env, WINEDEBUG="+eventlog"),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    return lw.tmp + "/wine.err"


def reports(path, own=False):
    """[(type, id, [strings])] in the order reported, and the sources registered;
    with own, also the program's records about itself."""
    out, sources = [], []
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        m = re.search(r'RegisterEventSourceA \(\(null\),"(.*)"\)', line)
        if m:
            sources.append(m.group(1))
        m = REPORT.search(line)
        if m:
            count = int(m.group(3), 16)
            strings = [wine_string(STRING.match(l).group(1))
                       for l in lines[i + 1:] if STRING.match(l)][:count]
            out.append((int(m.group(1), 16), int(m.group(2), 16), strings))
    if not own:
        out = [r for r in out if r[1] not in OWN_IDS]
    return out, sources


# -- the README's rsyslog configurations, run as they stand -----------------
def readme_block(marker):
    """The README's fenced block that holds marker."""
    with open(os.path.join(ROOT, "README.md")) as f:
        blocks = re.findall(r"```\n(.*?)```", f.read(), re.S)
    return next(b for b in blocks if marker in b)


class ReadmeCollector:
    """Debian's rsyslogd running the README's configuration that holds marker,
    on port 514 of the test's namespace, writing to a file of the test's
    folder in place of the one the README names."""

    def __init__(self, folder, marker, readme_output):
        os.makedirs(folder)
        self.output = os.path.join(folder, os.path.basename(readme_output))
        config = os.path.join(folder, "rsyslog.conf")
        with open(config, "w") as f:
            f.write('global(workDirectory="%s")\n' % folder)
            f.write(readme_block(marker).replace(readme_output, self.output))
        self.proc = subprocess.Popen(["rsyslogd", "-n", "-f", config, "-i",
                                      os.path.join(folder, "rsyslogd.pid")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(folder, "rsyslogd.err"), "wb"))
        wait_listening(514)

    def objects(self):
        """The JSON objects written so far, one a line."""
        if not os.path.exists(self.output):
            return []
        with open(self.output, encoding="utf-8") as f:
            return [json.loads(line) for line in f.read().split("\n")[:-1]]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)
