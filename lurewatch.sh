#!/bin/bash
# Builds Lurewatch and runs it under Wine, in a Wine prefix of its own
# (~/.lurewatch-wine). Installs what it needs first (Debian 12).
# Without a desktop (no DISPLAY) it starts a virtual one, and since nobody
# can see that, it prints the journal's new lines to the terminal.
set -eu
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
tests/setup-debian.sh --run-only
build=${LW_BUILD:-$root/build}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target qmrlw
export WINEPREFIX=${WINEPREFIX:-$HOME/.lurewatch-wine} WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exe=$build/qmrlw.exe

if [ -n "${DISPLAY:-}" ]; then
    echo "running $exe (Wine prefix $WINEPREFIX)"
    exec wine "$exe" "$@"
fi

# No desktop from here on.
tail=
finish() {
    [ -n "$tail" ] && kill "$tail" 2>/dev/null
    # Wine's helpers of the prefix end a little after the program; their
    # display goes once they have.
    timeout 10 wineserver -w </dev/null >/dev/null 2>&1
    [ -n "${LW_XVFB_PID:-}" ] && kill "$LW_XVFB_PID" 2>/dev/null
    return 0
}
trap finish EXIT
trap 'exit 1' INT TERM
. "$root/tests/wine-env.sh"
lw_start_display
echo "no desktop: running on the virtual display $DISPLAY"

# Nobody can answer the Install dialog on a display nobody sees: a prefix
# without an installation gets what the installer would write, with this
# build as the installed program.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lurewatch 1.0'
product_key='HKLM\Software\Quillmere, Inc.\Lurewatch 1.0'
reg() { wine reg "$@" </dev/null >/dev/null 2>&1; }
if ! reg query "$uninstall_key"; then
    echo "registering $exe as installed in the Wine prefix (Back Orifice watched, Fake Replies off)"
    reg add "$product_key" /v quiet /t REG_DWORD /d 1 /f
    for service in "Back Orifice:1" FTP:0 Telnet:0 SMTP:0 HTTP:0; do
        reg add "$product_key" /v "${service%:*}" /t REG_DWORD /d "${service##*:}" /f
    done
    program=$(winepath -w "$exe" 2>/dev/null)
    reg add "$uninstall_key" /v DisplayName /t REG_SZ /d "Lurewatch 1.0" /f
    reg add "$uninstall_key" /v UninstallString /t REG_SZ /d "\"$program\" -u" /f
fi

# The journal: where JournalPath says, else its default place.
journal=$(wine reg query "$product_key" /v JournalPath </dev/null 2>/dev/null |
    sed -n 's/^ *JournalPath *REG_[A-Z_]* *//p' | tr -d '\r')
if [ -z "$journal" ] && ! reg query "$product_key" /v JournalPath; then
    journal='C:\ProgramData\QMR\Lurewatch\events.jsonl'
fi
if [ -n "$journal" ]; then
    journal=$(winepath -u "$journal" 2>/dev/null)
    echo "new events from the journal $journal:"
    tail -n 0 -F "$journal" 2>/dev/null &
    tail=$!
else
    echo "the journal is switched off (JournalPath is empty): no events shown here"
fi
echo "running $exe (Wine prefix $WINEPREFIX); Ctrl+C ends it"
wine "$exe" "$@"
