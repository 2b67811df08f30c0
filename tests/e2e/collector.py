"""A real syslog collector for the tests: Debian's rsyslogd, started with a
configuration of its own on loopback (inside the test's network namespace),
taking RFC 5424 messages over UDP and TCP and writing them to a file in the
same format. The README shows the same configuration."""
import os
import re
import signal
import subprocess

from conftest import OWN_KINDS, scaled, wait_listening, wait_not_listening

PORT = 514

CONFIG = """\
global(workDirectory="{dir}")
module(load="imudp")
module(load="imtcp")
input(type="imudp" address="{address}" port="{port}" ruleset="lurewatch")
input(type="imtcp" address="{address}" port="{port}" ruleset="lurewatch")
ruleset(name="lurewatch") {{
    action(type="omfile" file="{dir}/lurewatch.log" template="RSYSLOG_SyslogProtocol23Format")
}}
"""

# <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID STRUCTURED-DATA MSG
MESSAGE = re.compile(r"^<(\d+)>1 (\S+) (\S+) (\S+) (\S+) (\S+) (-|\[(?:[^\]\\]|\\.)*\]) ?(.*)$",
                     re.S)
PARAM = re.compile(r' (\w+)="((?:[^"\\]|\\.)*)"')
BOM = "\ufeff"


def parse_structured_data(text):
    """The SD-ID and the parameters (unescaped) of one SD element."""
    m = re.match(r"^\[(\S+?)((?: \w+=\"(?:[^\"\\]|\\.)*\")*)\]$", text)
    assert m, text
    params = {k: re.sub(r"\\(.)", r"\1", v) for k, v in PARAM.findall(m.group(2))}
    return m.group(1), params


class Collector:
    def __init__(self, directory, address="127.0.0.1"):
        self.dir = directory
        self.address = address
        os.makedirs(directory, exist_ok=True)
        self.conf = os.path.join(directory, "rsyslog.conf")
        with open(self.conf, "w") as f:
            f.write(CONFIG.format(dir=directory, port=PORT, address=address))
        self.log = os.path.join(directory, "lurewatch.log")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            ["rsyslogd", "-n", "-f", self.conf, "-i", os.path.join(self.dir, "rsyslogd.pid")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "rsyslogd.err"), "ab"))
        ipv6 = ":" in self.address
        wait_listening(PORT, v6_only=ipv6)
        wait_listening(PORT, udp=True, v6_only=ipv6)

    def pause(self):
        """The collector stops taking anything (its connections stay open)."""
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.terminate()
            self.proc.wait(scaled(30))
            wait_not_listening(PORT)
        self.proc = None

    def messages(self, own=False):
        """Every message of an event written so far: dicts of the header
        fields, the structured data's parameters, the MSG and whether a byte
        order mark came before it (taken off the MSG); with own, also the
        program's messages about itself."""
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log, "rb") as f:
            data = f.read().decode("utf-8")
        for line in data.split("\n")[:-1]:
            m = MESSAGE.match(line)
            assert m, line
            pri, stamp, host, app, procid, msgid, sd, msg = m.groups()
            sd_id, params = parse_structured_data(sd)
            if msgid in OWN_KINDS and not own:
                continue
            bom = msg.startswith(BOM)
            out.append({"pri": int(pri), "time": stamp, "host": host, "app": app,
                        "procid": procid, "msgid": msgid, "sd_id": sd_id, "params": params,
                        "msg": msg[1:] if bom else msg, "bom": bom})
        return out
