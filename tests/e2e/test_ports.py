"""Nobody takes the decoys' ports away: while the monitor listens, another
program's bind of any of its ports fails, with or without SO_REUSEADDR, so
the traffic meant for a decoy cannot be taken by someone else.

Under Wine a bind with SO_REUSEADDR is refused anyway; what shows that the
decoy holds its TCP ports exclusively is the plain bind's error, WSAEACCES
(the port is held exclusively) where a shared holder gives WSAEADDRINUSE.
For UDP, Wine answers the same whether the holder is exclusive or not."""
import os
import socket

from conftest import BUILD, PORTS, SERVICES

WSAEACCES, WSAEADDRINUSE = 10013, 10048
LWBIND = os.path.join(BUILD, "lwbind.exe")


def wine_bind(lw, protocol, port, option=""):
    """The error code another Windows program gets binding the port."""
    r = lw.wine(LWBIND, protocol, str(port), option)
    return int(r.stdout.decode().strip())


def linux_bind(kind, port):
    with socket.socket(socket.AF_INET, kind) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
        except OSError as e:
            return e.errno
        return 0


def test_no_other_program_can_bind_a_decoy_port(lw):
    lw.serve(SERVICES)
    got, expected = {}, {}
    for name in SERVICES:
        port = PORTS[name]
        udp = name == "Back Orifice"
        protocol = "udp" if udp else "tcp"
        got[name] = (wine_bind(lw, protocol, port, "reuse"), wine_bind(lw, protocol, port),
                     linux_bind(socket.SOCK_DGRAM if udp else socket.SOCK_STREAM, port))
        expected[name] = (WSAEACCES, WSAEADDRINUSE if udp else WSAEACCES, 98)  # EADDRINUSE
    assert got == expected
