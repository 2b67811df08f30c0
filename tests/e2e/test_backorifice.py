"""The Back Orifice decoy on UDP 31337 as clients meet it: our own enciphered
requests, two senders at once, Fake Replies off, and nmap's Back Orifice
probe and script. Which text each command gets and which line it gives is
the unit tests' table (test_bolistener.cpp); here the real program shows
each kind of reply on the wire: the PONG with the computer's name, a fixed
text, the path errors and their rotation, and silence."""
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


def pong_host():
    """The computer's name as a PONG carries it: its first label, upper-cased."""
    return socket.gethostname().split(".")[0].encode().translate(
        bytes.maketrans(b"abcdefghijklmnopqrstuvwxyz", b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"))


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
    lw.serve([SYSTEM])
    client = Client()
    yield lw, client
    client.close()


def test_ping_is_answered_with_pong(decoy):
    lw, client = decoy
    client.send(request(1))
    kind, text, _ = client.reply()
    assert kind == 1 and text.endswith(b"!" + pong_host() + b"!"), text
    assert lw.wait_events(1) == ["BO PING sweep attempted by 127.0.0.1"]


def test_path_errors_echo_the_path_and_rotate_through_a_stop_and_start(decoy):
    lw, client = decoy

    def error_text(kind, path):
        """The error text before the echoed path of the reply to a DIR or FILEVIEW."""
        client.send(request(kind, path))
        code, text, _ = client.reply()
        assert code == 0 and len(text) > len(path) and text.endswith(path), text
        return text[:-len(path)]

    first_dir, first_fileview = error_text(49, b"x"), error_text(54, b"y")
    assert lw.ctl_ok("cmd", 40014)
    lw.wait_event("^disabled listening for Back Orifice$")
    assert lw.ctl_ok("cmd", 40014)
    lw.wait_event("^enabled listening for Back Orifice$")
    wait_listening(PORT, udp=True)
    # Had the restart begun the rotations again, these would be the first texts.
    assert error_text(49, b"z") != first_dir
    assert error_text(54, b"w") != first_fileview
    assert lw.wait_events(8) == [
        "BO DIR x attempted by 127.0.0.1", "BO FILEVIEW y attempted by 127.0.0.1",
        "disabled listening for Back Orifice",
        'setting Back Orifice changed from "1" to "0" (Options menu)',
        "enabled listening for Back Orifice",
        'setting Back Orifice changed from "0" to "1" (Options menu)',
        "BO DIR z attempted by 127.0.0.1", "BO FILEVIEW w attempted by 127.0.0.1"]


def test_garbage_and_oversized_datagrams_are_not_answered(decoy):
    lw, client = decoy
    cases = [
        # Not enciphered, as with a password other than the decoy's.
        (MAGIC + struct.pack("<II", 17, 1) + b"\1",
         "Back Orifice saw 17 bytes of garbage from 127.0.0.1"),
        (request(1, b"A" * 5000), "possible overflow attempt on UDP port 31337 (packet > 4096 bytes)"),
    ]
    for number, (datagram, line) in enumerate(cases, 1):
        client.send(datagram)
        assert lw.wait_events(number)[-1] == line
        assert client.nothing_pending(), line
    # Still listening.
    client.send(request(1))
    assert client.reply()[0] == 1


def test_fake_replies_off_sends_nothing(lw):
    lw.serve([SYSTEM], quiet=1)
    client = Client()
    try:
        requests = [(request(1), "BO PING sweep attempted by 127.0.0.1"),
                    (request(49, b"C:\\"), "BO DIR C:\\x5c attempted by 127.0.0.1"),
                    (request(57), "BO NETVIEW attempted by 127.0.0.1")]
        for datagram, _ in requests:
            client.send(datagram)
        assert lw.wait_events(len(requests)) == [line for _, line in requests]
        assert client.nothing_pending()
        # Fake Replies on: the command is posted, and the switch is in force
        # once it is stored.
        assert lw.ctl_ok("cmd", 40010)
        lw.wait_for(lambda: lw.reg_query(PRODUCT_KEY)["quiet"] == ("REG_DWORD", 0), 10,
                    "quiet stored as 0")
        client.send(request(1))
        assert client.reply()[0] == 1
    finally:
        client.close()


def test_two_senders_are_answered_each_at_its_own_port(decoy):
    lw, first = decoy
    second = Client()
    try:
        first.send(request(1))
        second.send(request(2))
        first.send(request(18))
        assert first.reply()[0] == 1
        kind, reboot, _ = second.reply()
        assert kind == 0 and reboot
        kind, exportlist, _ = first.reply()
        assert kind == 0 and exportlist and exportlist != reboot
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
    lw, client = decoy
    out = nmap("-sV")
    events = lw.wait_events(1)
    assert "BO PING sweep attempted by 127.0.0.1" in events
    assert all(e == "BO PING sweep attempted by 127.0.0.1" or "garbage" in e for e in events)
    # nmap's Back Orifice probe is an enciphered ping and gets our PONG. None
    # of nmap's version rules takes that PONG for a real server's, so nmap
    # names the port after its port table ("BackOrifice?") and prints the
    # reply, as long as the one our own ping gets, as an unrecognised
    # fingerprint.
    assert re.search(r"31337/udp\s+open\s+BackOrifice", out), out
    if "BackOrifice?" in out:
        client.send(request(1))
        kind, _, length = client.reply()
        assert kind == 1
        assert "r(BackOrifice,%X," % length in out.replace("\nSF:", ""), out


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
    assert "Host: %s;" % pong_host().decode() in out, out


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
    assert client.reply()[0] == 1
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
    texts = []
    try:
        while True:
            texts.append(first.reply(timeout=1)[1])
    except socket.timeout:
        pass
    replies = len(texts)
    assert BURST <= replies <= BURST + RATE * elapsed + 1, (replies, elapsed)
    assert len(set(texts)) == 1, "each the same listing"
    second = Client()
    try:
        second.send(request(1))
        assert second.reply()[0] == 1
    finally:
        second.close()
