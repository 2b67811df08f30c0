#!/bin/bash
# Pictures of the running program for the README: the warnings window with a
# few events, the tray menu and the About box, as PNG files.
#
#   tests/screenshots.sh BUILD_DIR [OUT_DIR]      (OUT_DIR: docs/screenshots)
#
# The program runs under Wine on a virtual display, in a private Wine prefix
# and a private network namespace (run as root); the events come from a few
# connections of our own over loopback.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/../docs/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -z "${LW_IN_NETNS:-}" ]; then
    exec unshare --net env LW_IN_NETNS=1 "$0" "$build" "$out"
fi
ip link set lo up
. "$here/wine-env.sh"
lw_wine_env

work=$(mktemp -d)
monitor=
finish() {
    [ -n "$monitor" ] && kill "$monitor" 2>/dev/null
    rm -rf "$work"
    lw_cleanup
}
trap finish EXIT

winpath() { echo "Z:$1" | tr / '\\'; }
ctl() { wine "$build/lwctl.exe" "$@" </dev/null 2>/dev/null; }
press() { wine "$build/lwinput.exe" "$@" </dev/null >/dev/null 2>&1; }
waitfor() { # seconds command...: until the command succeeds
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || { echo "timed out: $*" >&2; exit 1; }
        sleep 0.2
    done
}
# Saves the screen around the given windows as OUT_DIR/NAME.png.
shot() {
    local name=$1
    shift
    sleep 0.5 # let the windows finish painting
    wine "$build/lwshot.exe" "$work/$name.bmp" "$@" </dev/null >/dev/null 2>&1
    /usr/bin/python3 - "$work/$name.bmp" "$out/$name.png" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
rows = []
for y in range(height - 1, -1, -1):  # the file holds them bottom-up
    row = data[offset + y * stride:offset + y * stride + width * 3]
    rgb = bytearray(row)
    rgb[0::3], rgb[2::3] = row[2::3], row[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
open(sys.argv[2], "wb").write(png)
EOF
    echo "$out/$name.png"
}

# Installed with every service on and Fake Replies on. Wine shows a desktop
# of its own with a task bar and its notification area, and the fonts that
# come with Wine (the close box is a letter of one of them).
cat >"$work/seed.reg" <<'EOF'
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Quillmere, Inc.\Lurewatch 1.0]
"quiet"=dword:00000000
"Back Orifice"=dword:00000001
"FTP"=dword:00000001
"Telnet"=dword:00000001
"SMTP"=dword:00000001
"HTTP"=dword:00000001
"POP3"=dword:00000001
"IMAP2"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Lurewatch 1.0]
"DisplayName"="Lurewatch 1.0"
"UninstallString"="\"C:\\qmrlw.exe\" -u"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="shell"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"shell"="800x600"
EOF
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
wine regedit /S "$(winepath "$work/seed.reg")" </dev/null >/dev/null 2>&1

wine "$build/qmrlw.exe" </dev/null >/dev/null 2>&1 &
monitor=$!
waitfor 30 ctl count

# A few visitors: a Back Orifice ping, a Telnet login, a web page behind a
# password, and the mail and file servers that are "unavailable".
/usr/bin/python3 - <<'EOF'
import socket, struct, time

def tcp(port, chat=(), drain=True):
    """Each (expected, reply): wait for the text, then send the reply."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    for expect, send in chat:
        data = b""
        while expect not in data:
            chunk = s.recv(1024)
            if not chunk:
                break
            data += chunk
        s.sendall(send)
    try:
        while drain and s.recv(1024):
            pass
    except OSError:
        pass
    s.close()

def boPing():
    # A Back Orifice client's ping: magic, length, id, type 1, enciphered
    # with the keystream that starts from 31337 for every datagram.
    plain = bytearray(b"*!*QWTY?" + struct.pack("<II", 17, 1) + b"\x01")
    state = 31337
    for i in range(len(plain)):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        plain[i] ^= (state >> 16) & 0xFF
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(10)
    u.sendto(bytes(plain), ("127.0.0.1", 31337))
    u.recvfrom(4096)
    u.close()

deadline = time.time() + 20
while True:  # until the listener is up
    try:
        boPing()
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.2)
tcp(23, [(b"login: ", b"root\r\n"), (b"Password: ", b"toor\r\n"), (b"login: ", b"")],
    drain=False)
tcp(80, [(b"", b"GET /admin/ HTTP/1.0\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n")])
tcp(21)
tcp(25)
EOF
waitfor 30 sh -c "[ \"\$(wine '$build/lwctl.exe' count </dev/null 2>/dev/null)\" -ge 7 ]"

shot warnings 0 "title:QMR Lurewatch - Warnings"

# The tray menu, opened by a right click on the icon at the right end of the
# task bar.
press rightclick -14 -14
waitfor 10 wine "$build/lwshot.exe" "$work/probe.bmp" 0 "class:#32768"
press move 400 300 # away, so that the icon's tip goes
waitfor 10 sh -c "! wine '$build/lwshot.exe' '$work/probe.bmp' 0 class:tooltips_class32"
shot tray-menu 0 "class:#32768" "class:Shell_TrayWnd"
press key - 0x1B

ctl cmd 40006
waitfor 20 ctl waitbox "About Lurewatch" 1
shot about 0 "title:About Lurewatch"
press key "About Lurewatch" 0x0D
ctl close
wait "$monitor" || true
monitor=
