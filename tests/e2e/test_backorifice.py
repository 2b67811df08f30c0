"""The Back Orifice decoy on UDP 31337 as clients meet it: our own enciphered
requests, two senders at once, Fake Replies off, and nmap's Back Orifice
probe and script."""
import re
import socket
import struct
import subprocess
import time

import pytest

from conftest import (BO_MAGIC as MAGIC, PRODUCT_KEY, bo_crypt as crypt, bo_request as request,
                      scaled, wait_listening)

PORT = 31337
SYSTEM = "Back Orifice"

DIR_TEXTS = [b"Error 53:The network path was not found opening file ",
             b"Error 3:The system cannot find the path specified opening file ",
             b"Error 2:The system cannot find the file specified opening file "]
FILEVIEW_TEXTS = [b"Error 13:Permission denied opening file ",
                  b"Error 2:No such file or directory opening file "]
THANKS = b"Thanks. We've logged your attempt to access our system. Now go play elsewhere."
NAUGHTY = b"Naughty, naughty. Bad hacker! No donut!"
EXPORTLIST = b"Shares as returned by system:\r\nEnd of shares"
NETVIEW = b"\r\n".join([
    b"Network resources:",
    b"(null)'(null)' - Microsoft Network - UNKNOWN! (Network root?): CONTAINER",
    b"(null)'WKGROUP - (null) - DOMAIN: CONTAINER",
    b"(null)'\\\\DESKTOP' - Desktop - SERVER:CONTAINER",
    b"(null)'\\\\DESKTOP\\C' - - SHARE:DISK",
    b"(null)'\\\\DESKTOP\\HP' - - SHARE:PRINT",
    b"(null)'\\\\SERVER' - Samba 1.9.16p2 - SERVER:CONTAINER",
    b"(null)'\\\\SERVER\\users' - - SHARE:DISK",
    b"End of resource list"])


def pong_text():
    name = socket.gethostname().split(".")[0]
    return b"  !PONG!1.20!" + name.encode().translate(
        bytes.maketrans(b"abcdefghijklmnopqrstuvwxyz", b"ABCDEFGHIJKLMNOPQRSTUVWXYZ")) + b"!"


class Client:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))

    def send(self, datagram):
        self.sock.sendto(datagram, ("127.0.0.1", PORT))

    def reply(self, timeout=10):
        """The next reply, deciphered and checked: (type byte, text, whole length)."""
        self.sock.settimeout(scaled(timeout))
        data, sender = self.sock.recvfrom(65536)
        assert sender == ("127.0.0.1", PORT), "answered from the decoy's own port"
        clear = crypt(data)
        assert clear[:8] == MAGIC
        length, packet_id = struct.unpack("<II", clear[8:16])
        assert length == len(data), "the length field counts the whole datagram"
        assert packet_id == 0xFFFFFFFF
        assert clear[-1:] == b"\0" and b"\0" not in clear[17:-1], "one NUL ends the text"
        return clear[16], clear[17:-1], len(data)

    def nothing_pending(self):
        self.sock.setblocking(False)
        try:
            self.sock.recvfrom(65536)
            return False
        except BlockingIOError:
            return True
        finally:
            self.sock.setblocking(True)

    def close(self):
        self.sock.close()


@pytest.fixture
def decoy(lw):
    """The monitor with only the Back Orifice service, Fake Replies on."""
    lw.install(services=[SYSTEM], quiet=0)
    lw.start()
    wait_listening(PORT, udp=True)
    client = Client()
    yield lw, client
    client.close()


def test_ping_is_answered_with_pong(decoy):
    lw, client = decoy
    # Our own ping, and a Nessus-style one with one payload byte more.
    for ping in (request(1), request(1, b"\0")):
        client.send(ping)
        kind, text, length = client.reply()
        assert (kind, text) == (1, pong_text())
        assert length == 32 + len(pong_text()) - 14
    assert lw.wait_events(2) == ["BO PING sweep attempted by 127.0.0.1"] * 2


def test_every_reply_and_both_rotations(decoy):
    lw, client = decoy
    long_path = b"C:\\" + b"w" * 97
    cases = [
        # (request, reply text, event line)
        (request(49, long_path + b"\0junk"), DIR_TEXTS[0] + long_path,
         "BO DIR C:\\x5c%s attempted by 127.0.0.1" % ("w" * 53)),
        (request(54, b"C:\\boot.ini"), FILEVIEW_TEXTS[0] + b"C:\\boot.ini",
         "BO FILEVIEW C:\\x5cboot.ini attempted by 127.0.0.1"),
        (request(49, b"D:\\a\r\nforged line"), DIR_TEXTS[1] + b"D:\\a\r\nforged line",
         "BO DIR D:\\x5ca\\x0d\\x0aforged line attempted by 127.0.0.1"),
        (request(54, b"E:\\"), FILEVIEW_TEXTS[1] + b"E:\\",
         "BO FILEVIEW E:\\x5c attempted by 127.0.0.1"),
        (request(49), DIR_TEXTS[2], "BO DIR  attempted by 127.0.0.1"),
        (request(49, b"F:\\"), DIR_TEXTS[0] + b"F:\\", "BO DIR F:\\x5c attempted by 127.0.0.1"),
        (request(54), FILEVIEW_TEXTS[0], "BO FILEVIEW  attempted by 127.0.0.1"),
        (request(2), NAUGHTY, "BO REBOOT attempted by 127.0.0.1"),
        (request(3), NAUGHTY, "BO LOCKUP attempted by 127.0.0.1"),
        (request(18), EXPORTLIST, "BO EXPORTLIST attempted by 127.0.0.1"),
        (request(57), NETVIEW, "BO NETVIEW attempted by 127.0.0.1"),
        (request(0), THANKS, "BO TYPE_ERROR attempted by 127.0.0.1"),
        (request(6), THANKS, "BO TYPE_SYSINFO attempted by 127.0.0.1"),
        (request(26), THANKS, "BO unknown attempted by 127.0.0.1"),
        (request(255), THANKS, "BO unknown attempted by 127.0.0.1"),
        # The magic and no type byte.
        (crypt(MAGIC + b"\1\0\0"), THANKS, "BO unknown attempted by 127.0.0.1"),
    ]
    lengths = []
    for datagram, text, _ in cases:
        client.send(datagram)
        kind, got, length = client.reply()
        assert (kind, got) == (0, text)
        lengths.append(length)
    assert lengths[0] == 171, "18 + 53 + 100: the run's first DIR reply"
    assert len(NETVIEW) == 374 and lengths[10] == 392
    assert lw.wait_events(len(cases)) == [line for _, _, line in cases]


def test_rotations_continue_after_a_stop_and_start(decoy):
    lw, client = decoy
    client.send(request(49, b"x"))
    assert client.reply()[1] == DIR_TEXTS[0] + b"x"
    assert lw.ctl_ok("cmd", 40014)
    lw.wait_event("^disabled listening for Back Orifice$")
    assert lw.ctl_ok("cmd", 40014)
    lw.wait_event("^enabled listening for Back Orifice$")
    wait_listening(PORT, udp=True)
    client.send(request(54, b"y"))
    assert client.reply()[1] == FILEVIEW_TEXTS[0] + b"y"
    client.send(request(49, b"z"))
    assert client.reply()[1] == DIR_TEXTS[1] + b"z"
    assert lw.wait_events(5) == [
        "BO DIR x attempted by 127.0.0.1", "disabled listening for Back Orifice",
        "enabled listening for Back Orifice", "BO FILEVIEW y attempted by 127.0.0.1",
        "BO DIR z attempted by 127.0.0.1"]


def test_garbage_and_oversized_datagrams_are_not_answered(decoy):
    lw, client = decoy
    cases = [
        (b"", "Back Orifice saw 0 bytes of garbage from 127.0.0.1"),
        (crypt(MAGIC), "Back Orifice saw 8 bytes of garbage from 127.0.0.1"),
        (b"GET / HTTP/1.0\r\n\r\n", "Back Orifice saw 18 bytes of garbage from 127.0.0.1"),
        (request(1, b"A" * 5000), "possible overflow attempt on UDP port 31337 (packet > 4096 bytes)"),
    ]
    for number, (datagram, line) in enumerate(cases, 1):
        client.send(datagram)
        assert lw.wait_events(number)[-1] == line
        assert client.nothing_pending(), line
    # Still listening.
    client.send(request(1))
    assert client.reply()[0] == 1


def test_fake_replies_off_sends_nothing_and_moves_no_counter(lw):
    lw.install(services=[SYSTEM], quiet=1)
    lw.start()
    wait_listening(PORT, udp=True)
    client = Client()
    try:
        requests = [(request(1), "BO PING sweep attempted by 127.0.0.1"),
                    (request(49, b"C:\\"), "BO DIR C:\\x5c attempted by 127.0.0.1"),
                    (request(54, b"C:\\"), "BO FILEVIEW C:\\x5c attempted by 127.0.0.1"),
                    (request(57), "BO NETVIEW attempted by 127.0.0.1"),
                    (request(9), "BO TYPE_SYSDIALOGBOX attempted by 127.0.0.1")]
        for datagram, _ in requests:
            client.send(datagram)
        assert lw.wait_events(5) == [line for _, line in requests]
        assert client.nothing_pending()
        # Fake Replies on: the first DIR and FILEVIEW replies still carry text 0.
        # The command is posted: the switch is in force once it is stored.
        assert lw.ctl_ok("cmd", 40010)
        lw.wait_for(lambda: lw.reg_query(PRODUCT_KEY)["quiet"] == ("REG_DWORD", 0), 10,
                    "quiet stored as 0")
        client.send(request(49, b"C:\\"))
        assert client.reply()[1] == DIR_TEXTS[0] + b"C:\\"
        client.send(request(54, b"C:\\"))
        assert client.reply()[1] == FILEVIEW_TEXTS[0] + b"C:\\"
    finally:
        client.close()


def test_two_senders_are_answered_each_at_its_own_port(decoy):
    lw, first = decoy
    second = Client()
    try:
        first.send(request(1))
        second.send(request(2))
        first.send(request(18))
        assert first.reply()[1] == pong_text()
        assert second.reply()[1] == NAUGHTY
        assert first.reply()[1] == EXPORTLIST
        assert first.nothing_pending() and second.nothing_pending()
        assert len(lw.wait_events(3)) == 3
    finally:
        second.close()


def nmap(*args):
    r = subprocess.run(["nmap", "-n", "-Pn", "-sU", "-p", str(PORT)] + list(args) + ["127.0.0.1"],
                       capture_output=True, text=True, timeout=scaled(600))
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_nmap_service_detection_finds_back_orifice(decoy):
    lw, _ = decoy
    out = nmap("-sV")
    # nmap's Back Orifice probe is an enciphered ping and gets our PONG. None
    # of nmap's version rules takes that PONG for a real server's, so nmap
    # names the port after its port table ("BackOrifice?") and prints the
    # reply as an unrecognised fingerprint.
    assert re.search(r"31337/udp\s+open\s+BackOrifice", out), out
    if "BackOrifice?" in out:
        assert "r(BackOrifice,%X," % (32 + len(pong_text()) - 14) in out.replace("\nSF:", ""), out
    events = lw.wait_events(1)
    assert "BO PING sweep attempted by 127.0.0.1" in events
    assert all(e == "BO PING sweep attempted by 127.0.0.1" or "garbage" in e for e in events)


def test_nmap_backorifice_info_script(decoy):
    lw, _ = decoy
    out = nmap("--script", "backorifice-info")
    lw.wait_event(r"^BO TYPE_SYSINFO attempted by 127\.0\.0\.1$")
    events = lw.events()
    assert "BO PING sweep attempted by 127.0.0.1" in events
    assert events.index("BO PING sweep attempted by 127.0.0.1") < events.index(
        "BO TYPE_SYSINFO attempted by 127.0.0.1")
    # The script reads the host name out of our PONG.
    assert re.search(r"31337/udp\s+open\s+BackOrifice", out), out
    assert "Host: %s;" % pong_text()[13:-1].decode() in out, out


def send_forged(datagram, source, destination=("127.0.0.1", PORT)):
    """A UDP datagram with a sender of our choosing, through a raw socket
    that writes the IP header itself: the decoy holds port 31337, so no UDP
    socket can send from it. The kernel fills in the header checksum; a UDP
    checksum of 0 means none."""
    udp = struct.pack("!HHHH", source[1], destination[1], 8 + len(datagram), 0) + datagram
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(source[0]), socket.inet_aton(destination[0]))
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
        raw.sendto(ip + udp, destination)


def test_datagram_from_the_server_port_is_logged_not_answered(decoy):
    """A ping forged to come from the decoy's own address and port would make
    it answer itself for ever (each PONG reads as a ping). It is logged once
    and not answered. Datagrams are taken in order, so had the decoy answered,
    its own reply would be logged before the next client's ping."""
    lw, client = decoy
    send_forged(request(1), ("127.0.0.1", PORT))
    assert lw.wait_events(1) == ["BO PING sweep attempted by 127.0.0.1"]
    client.send(request(1))
    assert client.reply()[:2] == (1, pong_text())
    assert lw.wait_events(2) == ["BO PING sweep attempted by 127.0.0.1"] * 2
    assert lw.events() == ["BO PING sweep attempted by 127.0.0.1"] * 2


BURST, RATE = 32, 10  # replies to one sender address: a burst, then so many a second


def test_burst_from_one_sender_is_answered_up_to_its_budget(decoy):
    """A forged sender must not turn the decoy into an amplifier: one address
    gets a burst of replies, then a few a second; every datagram is logged,
    and another sender is answered all the same."""
    lw, first = decoy
    count = 150
    began = time.monotonic()
    for _ in range(count):
        first.send(request(57))
    assert lw.wait_events(count, timeout=60) == ["BO NETVIEW attempted by 127.0.0.1"] * count
    elapsed = time.monotonic() - began
    # Each reply leaves before its line is logged: all are here by now.
    replies = 0
    try:
        while True:
            assert first.reply(timeout=1)[1] == NETVIEW
            replies += 1
    except socket.timeout:
        pass
    assert BURST <= replies <= BURST + RATE * elapsed + 1, (replies, elapsed)
    second = Client()
    try:
        second.send(request(1))
        assert second.reply()[1] == pong_text()
    finally:
        second.close()
