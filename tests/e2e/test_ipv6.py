"""Every decoy on IPv6 as well: curl -6, the Debian telnet client and a Back
Orifice datagram to ::1 are served like IPv4 peers and logged with the
peer's IPv6 address, while IPv4 peers of the same sockets still read as
dotted quads."""
import socket
import subprocess

from conftest import (bo_crypt as crypt, bo_request, default_journal, drive_terminal, recv_all,
                      scaled, wait_messages, wait_records)

SERVICES = ["Back Orifice", "FTP", "Telnet", "HTTP"]


def test_decoys_answer_and_log_ipv6_peers(lw):
    lw.serve(SERVICES)
    r = subprocess.run(["curl", "-6", "-sS", "--max-time", "30", "-u", "user:pass", "-o", "/dev/null",
                        "-w", "%{http_code}", "http://[::1]/secret"], capture_output=True,
                       timeout=scaled(60))
    assert r.stdout == b"401", r.stderr
    drive_terminal(["telnet", "::1"], [(b"login: ", b"alice\r"), (b"Password: ", b"wonder\r"),
                                       (b"Login incorrect", b"")])
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as bo:
        bo.settimeout(scaled(10))
        bo.sendto(bo_request(1), ("::1", 31337))
        reply, sender = bo.recvfrom(65536)
        assert sender[:2] == ("::1", 31337)
        assert crypt(reply)[:8] == b"*!*QWTY?"
    with socket.create_connection(("::1", 21), timeout=scaled(10)) as ftp:
        assert recv_all(ftp) == b"503 Service Unavailable\r\n\r\n\x00"
    with socket.create_connection(("127.0.0.1", 21), timeout=scaled(10)) as ftp:
        recv_all(ftp)
    expected = ["HTTP request from ::1: GET /secret",
                "HTTP authorization attempt from ::1: user: user, password: pass",
                "Telnet connection from ::1",
                "Telnet login attempted from ::1: user: alice, password: wonder",
                "BO PING sweep attempted by ::1",
                "FTP connection from ::1",
                "FTP connection from 127.0.0.1"]
    lw.wait_events(len(expected))
    assert lw.events() == expected
    got = wait_records(lw, default_journal(lw), len(expected))
    assert [(r["peer"], r["localAddress"]) for r in got] == [("::1", "::1")] * 6 + [
        ("127.0.0.1", "127.0.0.1")]


def test_ipv6_peer_reaches_syslog(lw, collector):
    collector.start()
    lw.serve(["HTTP"], syslog="127.0.0.1")
    with socket.create_connection(("::1", 80), timeout=scaled(10)) as s:
        s.sendall(b"GET /v6 HTTP/1.0\r\n\r\n")
        recv_all(s)
    got = wait_messages(lw, collector, 1)
    assert got[0]["msg"].endswith("    HTTP request from ::1: GET /v6")
    params = got[0]["params"]
    assert (params["peer"], params["localAddress"], params["localPort"]) == ("::1", "::1", "80")
